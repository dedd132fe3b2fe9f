#pragma once
// libcurl's process-wide initialisation with every feature, and its clean-up.
bool CurlGlobalInit();
void CurlGlobalCleanup();
