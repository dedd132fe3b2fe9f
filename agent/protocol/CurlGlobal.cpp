/*
 * Wraps libcurl's global setup; each successful CurlGlobalInit needs one CurlGlobalCleanup.
 */
#include "agent/protocol/CurlGlobal.h"

#include <curl/curl.h>

bool CurlGlobalInit() { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }

void CurlGlobalCleanup() { curl_global_cleanup(); }
