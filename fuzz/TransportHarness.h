#pragma once

// The transport over the real network client, talking to a LoopbackResponder
// inside the fuzzing process, with a scratch directory of its own for the
// files the transport writes. A target keeps one for the whole fuzzing
// process, so the session (and an FTP connection) carry over between inputs.

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoopbackResponder.h"
#include "transport/CurlNetworkClient.h"
#include "transport/PatchTransport.h"

struct TransportHarness {
  TransportHarness(LoopbackResponder::Kind kind, const char* scratchName)
      : server(kind), dir(FuzzScratch() / scratchName) {
    std::filesystem::create_directories(dir);
    if (!transport.OpenSession()) std::abort();
  }

  LoopbackResponder server;
  CurlNetworkClient network{CurlTimeouts{2, 2}};
  SilentReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> patches;
  WritableArchive archive;
  PatchTransport transport{network, reporter, patches, archive};
  std::filesystem::path dir;
  std::string host = "127.0.0.1:" + std::to_string(server.port());
};

// For LLVMFuzzerInitialize of a target that uses the network: once, before
// any thread.
inline void StartTransportFuzzing() {
  PinNetworkToLoopback();
  curl_global_init(CURL_GLOBAL_DEFAULT);
}
