/*
 * Sets up the system's network library once and builds the client this build uses.
 */
#include "transport/SystemNetworkClient.h"

void InitSystemNetwork() {
#ifndef _WIN32
  curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
}

std::unique_ptr<NetworkClient> MakeSystemNetworkClient() { return std::make_unique<SystemNetworkClient>(); }
