#pragma once
// The agent's one log entry point before and after the report manager exists.
// Until the application centre installs its report manager as the sink, lines
// go nowhere: the agent logs only when a report manager exists.
#include <QString>
#include <cstdint>
#include <functional>

using KWLogSink = std::function<void(int level, uint32_t category, uint32_t tag, const QString& text)>;

// Installs (or, with an empty function, removes) the process-wide sink.
void KWSetLogSink(KWLogSink sink);
// The sink in place, so that one who listens for a while can pass lines on to it.
KWLogSink KWGetLogSink();

// Sends one line at a level (1 to 5), a category mask and a tag (1 marks the
// lines the report keeps apart, such as file deletions; 0 otherwise). The user
// information of any address in the line is masked first.
void KWLog(int level, uint32_t category, uint32_t tag, const QString& text);

// The text with the user information of every address in it ("scheme://user:
// password@host") replaced by "***": no log line carries a credential.
QString KWMaskAddressUserInfo(const QString& text);

// An error line: "   -Error-" and the text, at level 1, category 2048.
void KWLogError(const QString& text);
