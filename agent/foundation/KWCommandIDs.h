/*
 * Gives each message a fixed number and derives the answer ids of the mail agent's requests.
 * Toolkit ids lie between 10001 and 10294, mail-agent ids between 14999 and 15226, so the two
 * groups cannot meet. Only the mail group has an answer rule, kept in the constexpr function at
 * the end, which can therefore also be used where a compile-time constant is needed.
 */
#pragma once
// Command ids shared with the backup client at the far end of the pipe link;
// they must keep these values.
#include <cstdint>

// Toolkit.
constexpr uint32_t CMD_TOOL_CRC_PROGRESS = 10001;
constexpr uint32_t CMD_TOOL_ENCRYPT_PROGRESS = 10002;
constexpr uint32_t CMD_TOOL_DECRYPT_PROGRESS = 10003;
constexpr uint32_t CMD_NET_UPLOAD_PROGRESS = 10010;
constexpr uint32_t CMD_NET_DOWNLOAD_PROGRESS = 10011;
constexpr uint32_t CMD_SERVER_RETRY_WAIT_BEGIN = 10048;
constexpr uint32_t CMD_SERVER_RETRY_WAIT_END = 10049;
constexpr uint32_t CMD_CANCEL_ALL = 10054;
constexpr uint32_t CMD_REGISTER_IDS = 10066;
constexpr uint32_t CMD_PAUSE_ALL = 10122;
constexpr uint32_t CMD_RESUME_ALL = 10123;
constexpr uint32_t CMD_VAULT_DOWNLOAD_PROGRESS = 10143;
constexpr uint32_t CMD_VAULT_STOP_SIZE_SCAN = 10152;
constexpr uint32_t CMD_VAULT_LIST_RETRY = 10160;
constexpr uint32_t CMD_ONLINE_STATE_CHANGED = 10173;
constexpr uint32_t CMD_LOCAL_SETTING_KEYS = 10187;
constexpr uint32_t CMD_SETTINGS_FROM_CLIENT = 10188;
constexpr uint32_t CMD_SHARED_SETTINGS_CHANGED = 10189;
constexpr uint32_t CMD_SETTINGS_CHANGED = 10198;
constexpr uint32_t CMD_TOOL_START_LOGIN_ERROR = 10227;
constexpr uint32_t CMD_SERVER_TIME_REQUEST = 10243;
constexpr uint32_t CMD_SERVER_TIME_ANSWER = 10244;
constexpr uint32_t CMD_CANCEL = 10247;
constexpr uint32_t CMD_PAUSE = 10248;
constexpr uint32_t CMD_RESUME = 10249;
constexpr uint32_t CMD_NO_RECEIVER = 10250;
constexpr uint32_t CMD_LOGIN_LOST = 10264;
constexpr uint32_t CMD_SERVER_LOAD = 10282;
constexpr uint32_t CMD_CONNECTION_TYPE_CHANGED = 10283;
constexpr uint32_t CMD_VAULT_UPLOAD_PROGRESS = 10291;
constexpr uint32_t CMD_FIRST_SETTINGS_RECEIVED = 10294;

// Mail agent: requests are answered with their id + 1 unless said otherwise.
constexpr uint32_t CMD_MAILAGENT_CLOSING = 14999;
constexpr uint32_t CMD_STOP_MAILAGENT = 15000;
constexpr uint32_t CMD_MAILAGENT_ALIVE = 15001;
// From here on requests take even numbers, which leaves the odd number after each one free for its
// answer. A new request placed on an odd number would collide with the answer to the one before
// it.
constexpr uint32_t CMD_MAILAGENT_ASK_OE_FOLDERLIST = 15100;
constexpr uint32_t CMD_MAILAGENT_ASK_OE_MESSAGELIST = 15102;
constexpr uint32_t CMD_MAILAGENT_ASK_OE_SAVEMESSAGE = 15104;
constexpr uint32_t CMD_MAILAGENT_ASK_OE_RESTOREMESSAGE = 15106;
constexpr uint32_t CMD_MAILAGENT_ASK_OE_BASEFOLDER = 15108;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDEREXIST = 15200;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_BASEFOLDER = 15202;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_RESTOREXMLCONTACT = 15204;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_RESTORETNEFCONTACT = 15206;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_SAVECONTACT = 15208;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_CONTACTLIST = 15210;
// Five request ids for one operation, all answered by 15221.
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST = 15212;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_2 = 15214;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_3 = 15216;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_4 = 15218;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_5 = 15220;
// This is the last of the five ids plus one, so 15220 would reach it by the general rule too; the
// other four need the range test below.
constexpr uint32_t CMD_MAILAGENT_OUTLOOK_FOLDERLIST_ANSWER = 15221;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_MESSAGELIST = 15222;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_SAVEMESSAGE = 15224;
constexpr uint32_t CMD_MAILAGENT_ASK_OUTLOOK_RESTOREMESSAGE = 15226;

// The answer id of a mail-agent request, 0 for the requests that get none.
constexpr uint32_t KWMailAnswerID(uint32_t request) {
  // Tested first because adding one would give another command's id: 14999 would become 15000, the
  // stop command, and 15000 would become 15001, the alive message.
  if (request == CMD_STOP_MAILAGENT || request == CMD_MAILAGENT_CLOSING) return 0;
  // The test covers the whole span, so 15212 gives 15221 instead of 15213. An unrelated request
  // numbered between 15212 and 15220 would get the folder list's answer id as well.
  if (request >= CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST &&
      request <= CMD_MAILAGENT_ASK_OUTLOOK_FOLDERLIST_5)
    return CMD_MAILAGENT_OUTLOOK_FOLDERLIST_ANSWER;
  // For example, 15100 gives 15101 and 15222 gives 15223. The id is not checked to be a mail
  // request: 10247 would give 10248, which is the pause command, so callers must pass mail-agent
  // ids only.
  return request + 1;
}
