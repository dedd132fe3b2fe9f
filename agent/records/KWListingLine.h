#pragma once
// What the folder and remote-file records share when they read a line of the
// online storage service's vault listing.
#include <QString>
#include <QStringList>

class C_KWDataWithName;

// Drops the line's trailing "\r" and "\n" and splits it on "|"; false for a line
// of fewer than 7 fields.
bool SplitListingLine(const QString& line, QStringList& fields);

// False, with an error line under `where`, for an item path that would leave the
// listed folder (see IsSafeListingPath).
bool CheckListingPath(const QString& itemPath, const QString& where);

// Parent path = folder path + the item path's folder; name and caption = its last
// component.
void ApplyListingPath(C_KWDataWithName& record, const QString& folderPath, const QString& itemPath);

// Sets the attribute bit of every rights letter group the field contains.
void ApplyListingRights(C_KWDataWithName& record, const QString& rights);

void LogListingError(const QString& text);
