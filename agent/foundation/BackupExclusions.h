#pragma once
// The paths never offered for backup: the system's own files and folders, page
// and user-hive files, recycle bins, temporary folders, the agent's data and
// log folders, and what the machine lists under FilesNotToBackup. The live test
// reads the registry at every call; the pattern form compiles the same rules
// into one automaton.
#include <QString>
#include <QStringList>

bool IsSystemFile(const QString& path, bool localData, bool systemFolders);
// The same test with the folders it compares against read once, for a walk
// that asks it for many paths.
class SystemFileTest {
 public:
  SystemFileTest();
  bool operator()(const QString& path, bool localData, bool systemFolders) const;

 private:
  QString m_agentRoot, m_userRoot, m_commonData, m_profiles, m_userProfile, m_cookies;
  QString m_internetCache, m_temp, m_windows, m_programFiles;
};
// Upper-case prefixes from HKLM "...\BackupRestore\FilesNotToBackup"; "*" in
// an entry matches any run of characters.
QStringList FilesNotToBackupList();
bool MatchesFilesNotToBackup(const QString& path);
bool IsExcludedFromBackup(const QString& path, bool localData, bool systemFolders);

// Builds and installs the pattern form (a concurrent build returns at once).
void BuildExclusionMatcher();
// Gentle builds pause after each automaton state so that a background build
// leaves the processor to others; a caller that waits for it builds at full speed.
void BuildExclusionMatcher(bool gentle);
bool MatchExclusion(const QString& path, bool localData, bool systemFolders);

// Whether the text starts with the entry, "*" in the entry matching any run.
bool StartsWithWildcard(const QString& text, const QString& entry);
// The entry as pattern text: every byte literal but "*", which matches any run.
QByteArray ExclusionEntryPattern(const QString& entry);
