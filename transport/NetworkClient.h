#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One entry of an FTP directory listing: the name as the server reports it and
// its size in bytes (0 when the server gives none).
struct FtpListEntry {
  std::string name;
  uint64_t size = 0;
};

// What an HTTP response says about itself before its body arrives.
struct HttpResponseHead {
  long status = 0;                        // final status code after redirects
  std::optional<uint64_t> contentLength;  // absent when the response has none
};

// The network seam of the patch transport: the little the transport needs of
// the platform, so tests can put a scripted fake in its place. The real one is
// CurlNetworkClient.
//
// Every operation runs synchronously on the calling thread (the patch worker)
// and reports failure by its result; none prints or shows anything. There is at
// most one FTP connection and one transfer at a time. Nothing is ever answered
// from a cache.
class NetworkClient {
 public:
  // Receives one piece of a transfer. Pieces have exactly the size the caller
  // asked for, except the last, which may be shorter; an empty transfer
  // delivers none. Returning false aborts the transfer, which then fails.
  using PieceSink = std::function<bool(const uint8_t* data, size_t size)>;

  // Called once per HTTP response, before its first piece (also when the body
  // is empty). Returning false aborts the transfer, which then fails.
  using HeadSink = std::function<bool(const HttpResponseHead& head)>;

  virtual ~NetworkClient() = default;

  // Opens the internet session (proxies come from the environment). False
  // when it cannot be set up; every later operation then fails.
  [[nodiscard]] virtual bool OpenSession() = 0;
  // Closes the session and any FTP connection. Harmless when nothing is open.
  virtual void CloseSession() = 0;

  // Connects to "host" or "host:port" (FTP port 21 by default) and logs in
  // anonymously; transfers use passive mode. True only once the server has
  // accepted the login, so an unreachable host or a refused login fails. On
  // failure no connection is held. Needs an open session.
  [[nodiscard]] virtual bool ConnectFtp(const std::string& host) = 0;
  // Drops the FTP connection. Harmless when not connected.
  virtual void DisconnectFtp() = 0;
  virtual bool IsFtpConnected() const = 0;

  // Changes the current FTP directory ("/a/b" absolute, "a/b" relative to the
  // current one). True when the server accepted it; on failure the current
  // directory is unchanged.
  [[nodiscard]] virtual bool ChangeDirectory(const std::string& directory) = 0;

  // Lists the current FTP directory in the server's order, every kind of entry
  // included. On failure `entries` is left as it was.
  [[nodiscard]] virtual bool ListDirectory(std::vector<FtpListEntry>& entries) = 0;

  // How a retrieval ended.
  enum class RetrieveResult {
    kComplete,       // the transfer ran to its end as the server reported it
    kBroken,         // the connection failed, dropped or stalled, or the data
                     // ended early: the bytes delivered are good, the rest may
                     // be asked for again from where they stopped
    kRefused,        // the server will not send this file (missing, denied)
    kResumeRefused,  // the server will not start at the offset asked for
    kAborted,        // the sink asked to stop
  };

  // Retrieves the file `name` of the current FTP directory in binary mode
  // from byte `offset` on (FTP REST when it is not 0), streaming it to `sink`
  // in pieces of `pieceSize` bytes. Pieces already delivered stay delivered,
  // whatever the result. A control connection that was lost is made again
  // (with a new login) before the command goes out.
  [[nodiscard]] virtual RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                                const PieceSink& sink) = 0;

  // The whole file from its first byte: true only when it ran to its end.
  [[nodiscard]] bool RetrieveFile(const std::string& name, size_t pieceSize, const PieceSink& sink) {
    return Retrieve(name, 0, pieceSize, sink) == RetrieveResult::kComplete;
  }

  // Caps what every later transfer receives at `bytesPerSecond` on average;
  // 0 lifts the cap.
  virtual void SetReceiveRateLimit(uint64_t bytesPerSecond) { (void)bytesPerSecond; }

  // The free memory right after what a retrieval's sink holds so far.
  using SpaceSource = std::function<std::span<uint8_t>()>;
  // Offers the memory the sink keeps its bytes in, so a client that reads the
  // network itself can receive straight into it instead of into a buffer of
  // its own and then copying (each copy of a large patch costs the transfer
  // time). Such a client asks `space` before each read, receives at its start
  // (after any bytes of a piece not yet handed over, which it keeps there),
  // and hands the sink pieces that lie where the sink's next bytes belong; the
  // sink must keep each piece where it lies, so the next space starts behind
  // it. An empty space, or none, means a read into the client's own buffer
  // as before. Clients that cannot do it ignore the offer. Null withdraws it.
  virtual void SetReceiveSpace(SpaceSource space) { (void)space; }  // NOLINT(performance-unnecessary-value-param)

  // Calls `onQuiet` once whenever a transfer (or the commands before it) has
  // received nothing for `after`, so the user can be told why the numbers
  // stand still. A client without a clock of its own never calls it.
  using QuietSink = std::function<void()>;
  // The sink is taken by value because a client keeps it (moved in).
  virtual void SetQuietWatch(std::chrono::milliseconds after,
                             QuietSink onQuiet) {  // NOLINT(performance-unnecessary-value-param)
    (void)after;
    (void)onQuiet;
  }

  // Issues an HTTP GET of `url` (redirects followed), calls `head` with the
  // final response's status and Content-Length, then streams the body to
  // `sink` in pieces of `pieceSize` bytes. True when the whole body arrived,
  // whatever the status code; false when the request failed, the connection
  // broke or stalled, or a sink aborted.
  [[nodiscard]] virtual bool HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head,
                                     const PieceSink& sink) = 0;
};
