#include "transport/CurlNetworkClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/FailureNote.h"
#include "platform/TraceHook.h"
#include "transport/FtpListingParser.h"
#include "transport/RateGate.h"

namespace {

constexpr const char* kUserAgent = "Patch Client";
// libcurl's receive buffer; larger than its default so a fast local server
// is not throttled by small reads. Pieces are cut from it anyway.
constexpr long kReceiveBufferSize = 256 * 1024;
// The receive buffer under a rate limit: between the smallest libcurl takes
// and this.
constexpr long kSmallestReceiveBuffer = 1024;
constexpr long kLimitedReceiveBuffer = 64 * 1024;
// The longest wait between two turns of a transfer. libcurl's own easy
// interface may sit out a whole second of its internal poll when a
// passive-mode reply is already there as the command goes out (a server on
// the same network answers that fast), so transfers are driven here: right
// after any activity libcurl is asked again within a millisecond, and the
// wait doubles while nothing happens, up to this.
constexpr long kLongestPollMilliseconds = 32;

// Cuts whatever libcurl hands over into pieces of one fixed size. Bytes that
// do not fill a piece wait in `pending` for the next call or for Finish.
class PieceCutter {
 public:
  PieceCutter(size_t pieceSize, const NetworkClient::PieceSink& sink, uint64_t maxRate = 0)
      : pieceSize_(pieceSize == 0 ? 1 : pieceSize), sink_(sink), gate_(maxRate) {
    pending_.reserve(pieceSize_);
  }

  // False once the sink has asked to abort.
  bool Feed(const uint8_t* data, size_t size) {
    if (aborted_) return false;
    gate_.Pass(size);
    if (!pending_.empty()) {
      size_t take = std::min(size, pieceSize_ - pending_.size());
      pending_.insert(pending_.end(), data, data + take);
      data += take;
      size -= take;
      if (pending_.size() < pieceSize_) return true;
      if (!Deliver(pending_.data(), pending_.size())) return false;
      pending_.clear();
    }
    // Whole pieces straight from libcurl's buffer, without a copy.
    while (size >= pieceSize_) {
      if (!Deliver(data, pieceSize_)) return false;
      data += pieceSize_;
      size -= pieceSize_;
    }
    pending_.insert(pending_.end(), data, data + size);
    return true;
  }

  // Delivers the last, shorter piece. False when the sink aborts.
  bool Finish() {
    if (aborted_) return false;
    if (pending_.empty()) return true;
    bool ok = Deliver(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
  }

  bool aborted() const { return aborted_; }

 private:
  bool Deliver(const uint8_t* data, size_t size) {
    if (!sink_(data, size)) aborted_ = true;
    return !aborted_;
  }

  size_t pieceSize_;
  const NetworkClient::PieceSink& sink_;
  // The rate limit is held here, in the write callback, not by libcurl's own
  // limit: that one is checked only between libcurl's turns, and one turn may
  // read many buffers when the data is already there, so it does not hold on
  // a fast link.
  RateGate gate_;
  std::vector<uint8_t> pending_;
  bool aborted_ = false;
};

size_t WriteToCutter(char* data, size_t size, size_t count, void* context) {
  auto* cutter = static_cast<PieceCutter*>(context);
  size_t bytes = size * count;
  // A short return makes libcurl abort the transfer with CURLE_WRITE_ERROR.
  return cutter->Feed(reinterpret_cast<const uint8_t*>(data), bytes) ? bytes : 0;
}

// The raw LIST text, bounded so a hostile server cannot fill the memory.
constexpr size_t kMaxListingBytes = 16u << 20;

size_t CollectListing(char* data, size_t size, size_t count, void* context) {
  auto* text = static_cast<std::string*>(context);
  size_t bytes = size * count;
  if (bytes > kMaxListingBytes - text->size()) return 0;
  text->append(data, bytes);
  return bytes;
}

// Host names become part of a URL: anything that would change its meaning
// (user info, a path, a query, spaces) is refused.
bool IsPlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("/@?#\\", c) != nullptr) return false;
  }
  return true;
}

// Pieces reported by HttpGet go through this: the head is announced once,
// before the first piece.
struct HttpContext {
  CURL* easy;
  const NetworkClient::HeadSink& head;
  PieceCutter cutter;
  bool headSent = false;
  bool headRejected = false;

  bool SendHead() {
    if (headSent) return !headRejected;
    headSent = true;
    HttpResponseHead response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl gives a bodiless answer (204, 304) a known length of 0 even
    // without a Content-Length header; only the header itself counts.
    curl_header* header = nullptr;
    curl_off_t length = -1;
    if (curl_easy_header(easy, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      response.contentLength = static_cast<uint64_t>(length);
    }
    headRejected = !head(response);
    return !headRejected;
  }
};

size_t WriteHttpBody(char* data, size_t size, size_t count, void* context) {
  auto* http = static_cast<HttpContext*>(context);
  size_t bytes = size * count;
  if (!http->SendHead()) return 0;
  return http->cutter.Feed(reinterpret_cast<const uint8_t*>(data), bytes) ? bytes : 0;
}

// Why a transfer failed, in the words a user can act on.
std::string FailureWords(CURL* easy, CURLcode rc, const CurlTimeouts& timeouts) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      (void)curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ECONNREFUSED) return "connection refused";
      if (osError == EHOSTUNREACH) return "host unreachable";
      if (osError == ENETUNREACH) return "network unreachable";
      if (osError == ETIMEDOUT) return "no answer within " + std::to_string(timeouts.connectSeconds) + " s";
      return "cannot connect";
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "host name not found";
    case CURLE_OPERATION_TIMEDOUT: {
      // Before the connection stood, the connect timeout ran out; after it,
      // the server fell silent.
      curl_off_t connected = 0;
      (void)curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      const long seconds = connected == 0 ? timeouts.connectSeconds : timeouts.stallSeconds;
      return "no answer within " + std::to_string(seconds) + " s";
    }
    case CURLE_LOGIN_DENIED:
      return "login refused";
    case CURLE_REMOTE_ACCESS_DENIED:
      return "access denied by the server";
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return "no such file on the server";
    case CURLE_FTP_COULDNT_RETR_FILE:
      return "the server refused to send the file";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return "connection dropped";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
      return "unexpected server reply";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return curl_easy_strerror(rc);
  }
}

}  // namespace

CurlNetworkClient::CurlNetworkClient(CurlTimeouts timeouts) : timeouts_(timeouts) {}

CurlNetworkClient::~CurlNetworkClient() { CloseSession(); }

bool CurlNetworkClient::OpenSession() {
  if (http_) return true;
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) {
    TraceHook("net: cannot create a transfer handle");
    return false;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_slist* more = headers ? curl_slist_append(headers, "Pragma: no-cache") : nullptr;
  if (more == nullptr) {
    curl_slist_free_all(headers);
    TraceHook("net: out of memory");
    return false;
  }
  noCacheHeaders_.reset(more);
  httpMulti_ = std::move(multi);
  http_ = std::move(easy);
  return true;
}

void CurlNetworkClient::CloseSession() {
  DisconnectFtp();
  http_.reset();
  httpMulti_.reset();
  noCacheHeaders_.reset();
}

void CurlNetworkClient::PrepareCommon(CURL* easy) {
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
  // Less than one byte per second for stallSeconds ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeouts_.stallSeconds);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  if (maxReceiveRate_ > 0) {
    // Reads of a sixteenth of a second's worth (at most 64 KiB) keep the
    // bytes of a limited transfer coming smoothly (see RateGate).
    const uint64_t piece = std::clamp<uint64_t>(maxReceiveRate_ / 16, kSmallestReceiveBuffer, kLimitedReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(piece));
  }
  errorBuffer_[0] = '\0';
}

void CurlNetworkClient::PrepareFtp() {
  CURL* easy = ftp_.get();
  PrepareCommon(easy);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  // A server that stops answering commands is given up on like a stalled
  // transfer.
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeouts_.stallSeconds);
  // One CWD with the whole path, then the command; passive mode is libcurl's
  // default (no CURLOPT_FTPPORT).
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
}

void CurlNetworkClient::PrepareHttp() {
  CURL* easy = http_.get();
  PrepareCommon(easy);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, noCacheHeaders_.get());
}

bool CurlNetworkClient::Perform(CURLM* multi, CURL* easy, const char* what, CURLcode* result) {
  // What a sink notes during the transfer is told apart from older notes.
  // A copy, as the note itself changes meanwhile.
  const std::string noted = LastFailure();  // NOLINT(performance-unnecessary-copy-initialization)
  CURLMcode step = curl_multi_add_handle(multi, easy);
  CURLcode rc = CURLE_FAILED_INIT;
  int running = 1;
  long idleWait = 1;
  // The time of the last byte received (or of the start), for the quiet
  // watch and the stall limit.
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastByte = Clock::now();
  curl_off_t received = 0;
  bool toldQuiet = false;
  // libcurl's own low-speed check averages over several seconds, so a server
  // that sends a burst and then nothing would be given several times the
  // limit; silence after the first byte is timed here instead. Before it,
  // libcurl's connect, response and low-speed limits judge.
  const bool timeSilence = timeouts_.stallSeconds > 0;
  const auto stallLimit = std::chrono::seconds(timeouts_.stallSeconds);
  bool stalled = false;
  while (step == CURLM_OK) {
    step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK || running == 0) break;
    curl_off_t now = 0;
    (void)curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &now);
    if (now != received) {
      received = now;
      lastByte = Clock::now();
      toldQuiet = false;
    } else {
      const auto silence = Clock::now() - lastByte;
      if (!toldQuiet && onQuiet_ && quietAfter_.count() > 0 && silence >= quietAfter_) {
        toldQuiet = true;
        onQuiet_();
      }
      if (timeSilence && received > 0 && silence >= stallLimit) {
        stalled = true;
        break;
      }
    }
    long wait = -1;
    (void)curl_multi_timeout(multi, &wait);
    if (wait < 0 || wait > idleWait) wait = idleWait;
    int ready = 0;
    step = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), &ready);
    idleWait = ready > 0 ? 1 : std::min(idleWait * 2, kLongestPollMilliseconds);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) rc = message->data.result;
  }
  // Taking a handle out in the middle of a transfer closes its connection,
  // so the next request starts on a fresh one.
  (void)curl_multi_remove_handle(multi, easy);
  if (stalled) {
    rc = CURLE_OPERATION_TIMEDOUT;
    std::snprintf(errorBuffer_, sizeof errorBuffer_, "nothing received for %ld seconds", timeouts_.stallSeconds);
  }
  if (result != nullptr) *result = step == CURLM_OK ? rc : CURLE_FAILED_INIT;
  if (step != CURLM_OK) {
    TraceHook("net: %s: %s", what, curl_multi_strerror(step));
    NoteFailure(curl_multi_strerror(step));
    return false;
  }
  if (rc == CURLE_OK) return true;
  TraceHook("net: %s: %s (%s)", what, curl_easy_strerror(rc), errorBuffer_);
  // A transfer our own sink ended keeps the sink's reason (a full disk, a
  // server sending too much); any other failure is the network's.
  const bool sinkEnded = rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK;
  if (!sinkEnded || noted == LastFailure()) NoteFailure(FailureWords(easy, rc, timeouts_));
  return false;
}

std::string CurlNetworkClient::Escape(const std::string& text) const {
  std::string result;
  char* escaped = curl_easy_escape(ftp_.get(), text.c_str(), static_cast<int>(text.size()));
  if (escaped != nullptr) {
    result = escaped;
    curl_free(escaped);
  }
  return result;
}

std::string CurlNetworkClient::DirectoryUrl(bool absolute, const std::vector<std::string>& segments) const {
  // "ftp://host/%2Fa/b/" changes to "/a/b"; "ftp://host/a/b/" to "a/b" below
  // the login directory.
  std::string url = "ftp://" + ftpHost_ + "/";
  if (absolute) url += "%2F";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) url += '/';
    url += Escape(segments[i]);
  }
  if (url.back() != '/') url += '/';
  return url;
}

bool CurlNetworkClient::ConnectFtp(const std::string& host) {
  DisconnectFtp();
  if (!http_) {
    TraceHook("ftp: no internet session");
    NoteFailure("no internet session");
    return false;
  }
  if (!IsPlainHost(host)) {
    TraceHook("ftp: unusable host name");
    NoteFailure("unusable host name");
    return false;
  }
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return false;
  ftpMulti_ = std::move(multi);
  ftp_ = std::move(easy);
  ftpHost_ = host;
  dirAbsolute_ = false;
  dirSegments_.clear();
  PrepareFtp();
  // A request without a transfer: connect, log in and stop. The connection
  // stays in the handle for the requests that follow.
  std::string url = DirectoryUrl(false, {});
  curl_easy_setopt(ftp_.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(ftp_.get(), CURLOPT_NOBODY, 1L);
  if (!Perform(ftpMulti_.get(), ftp_.get(), "ftp connect")) {
    ftp_.reset();
    ftpMulti_.reset();
    ftpHost_.clear();
    return false;
  }
  return true;
}

void CurlNetworkClient::DisconnectFtp() {
  ftp_.reset();
  ftpMulti_.reset();
  ftpHost_.clear();
  dirSegments_.clear();
  dirAbsolute_ = false;
}

bool CurlNetworkClient::ChangeDirectory(const std::string& directory) {
  if (!ftp_) return false;
  bool absolute = dirAbsolute_;
  std::vector<std::string> segments = dirSegments_;
  if (!directory.empty() && directory[0] == '/') {
    absolute = true;
    segments.clear();
  }
  size_t start = 0;
  while (start <= directory.size()) {
    size_t slash = directory.find('/', start);
    if (slash == std::string::npos) slash = directory.size();
    if (slash > start) segments.push_back(directory.substr(start, slash - start));
    start = slash + 1;
  }
  PrepareFtp();
  std::string url = DirectoryUrl(absolute, segments);
  curl_easy_setopt(ftp_.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(ftp_.get(), CURLOPT_NOBODY, 1L);
  if (!Perform(ftpMulti_.get(), ftp_.get(), "ftp cwd")) return false;
  dirAbsolute_ = absolute;
  dirSegments_ = std::move(segments);
  return true;
}

bool CurlNetworkClient::ListDirectory(std::vector<FtpListEntry>& entries) {
  if (!ftp_) return false;
  PrepareFtp();
  // A directory URL makes libcurl send LIST; its text is parsed here.
  std::string text;
  std::string url = DirectoryUrl(dirAbsolute_, dirSegments_);
  curl_easy_setopt(ftp_.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(ftp_.get(), CURLOPT_WRITEFUNCTION, &CollectListing);
  curl_easy_setopt(ftp_.get(), CURLOPT_WRITEDATA, &text);
  if (!Perform(ftpMulti_.get(), ftp_.get(), "ftp list")) return false;
  entries = FtpListingParser::Parse(text);
  return true;
}

NetworkClient::RetrieveResult CurlNetworkClient::Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                                          const PieceSink& sink) {
  if (!ftp_ || name.empty()) return RetrieveResult::kRefused;
  PrepareFtp();
  PieceCutter cutter(pieceSize, sink, maxReceiveRate_);
  std::string url = DirectoryUrl(dirAbsolute_, dirSegments_) + Escape(name);
  curl_easy_setopt(ftp_.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(ftp_.get(), CURLOPT_WRITEFUNCTION, &WriteToCutter);
  curl_easy_setopt(ftp_.get(), CURLOPT_WRITEDATA, &cutter);
  // REST before RETR; the connection cache makes a lost control connection
  // again, login included, when the request goes out.
  if (offset > 0) curl_easy_setopt(ftp_.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  CURLcode rc = CURLE_OK;
  bool ok = Perform(ftpMulti_.get(), ftp_.get(), "ftp retrieve", &rc);
  // What arrived before a failure is still handed over, so a file on disk
  // holds every byte received.
  bool delivered = cutter.Finish();
  if (cutter.aborted() || !delivered) return RetrieveResult::kAborted;
  if (ok) return RetrieveResult::kComplete;
  switch (rc) {
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
      return RetrieveResult::kResumeRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
      return RetrieveResult::kRefused;
    default:
      return RetrieveResult::kBroken;
  }
}

bool CurlNetworkClient::HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head, const PieceSink& sink) {
  if (!http_) return false;
  // A fresh handle for every request. libcurl 7.88 keeps a pointer to the
  // previous response's last header in the handle, freed with that response
  // and not cleared by curl_easy_reset; an answer whose first header line is
  // a continuation line makes it read that freed header. A new handle
  // refuses such an answer instead.
  EasyHandle fresh(curl_easy_init());
  if (!fresh) {
    TraceHook("net: cannot create a transfer handle");
    return false;
  }
  http_ = std::move(fresh);
  PrepareHttp();
  HttpContext context{http_.get(), head, PieceCutter(pieceSize, sink, maxReceiveRate_)};
  curl_easy_setopt(http_.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(http_.get(), CURLOPT_WRITEFUNCTION, &WriteHttpBody);
  curl_easy_setopt(http_.get(), CURLOPT_WRITEDATA, &context);
  bool ok = Perform(httpMulti_.get(), http_.get(), "http get");
  if (!ok) {
    // Bytes before a broken connection go to the sink all the same.
    (void)context.cutter.Finish();
    return false;
  }
  // An empty body never reaches the write callback.
  if (!context.SendHead()) return false;
  return context.cutter.Finish();
}
