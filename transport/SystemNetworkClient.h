#pragma once

#include <memory>

#include "transport/NetworkClient.h"

// The network client this system's build uses: libcurl on POSIX systems,
// WinINet (the system's own FTP and HTTP library) on Windows. The patch pass
// only ever sees the NetworkClient interface.
#ifdef _WIN32
#include "transport/WinInetNetworkClient.h"
using SystemNetworkClient = WinInetNetworkClient;
using NetworkTimeouts = WinInetTimeouts;
inline constexpr const char* kSystemNetworkLibrary = "WinINet";
#else
#include "transport/CurlNetworkClient.h"
using SystemNetworkClient = CurlNetworkClient;
using NetworkTimeouts = CurlTimeouts;
inline constexpr const char* kSystemNetworkLibrary = "libcurl";
#endif

// Once in main, before any thread starts (libcurl's global set-up; nothing
// on Windows).
void InitSystemNetwork();

// A client with the product's timeouts.
std::unique_ptr<NetworkClient> MakeSystemNetworkClient();
