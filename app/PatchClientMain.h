#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "session/ManifestCheck.h"
#include "session/ServiceConfig.h"

// Everything patchclient's main does, with the hosts a headless pass uses
// (the window always uses the compiled-in ones). The shipped program passes
// the compiled-in hosts; a test build may pass others. The same holds for the
// publisher key that the headless pass checks the signed manifest with.
// A test build may also shorten the pause before a broken download is
// resumed (none: the product's).
int PatchClientMain(int argc, char** argv, const HostOverrides& hosts,
                    const std::string& publisherKey = CompiledPublisherKey(),
                    std::optional<std::chrono::milliseconds> retryPause = std::nullopt);
