#include "platform/http/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tindrel::platform::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The multi loop wakes at least this often to check the idle time-out; a stop request wakes it
// at once.
constexpr int kPollMilliseconds = 50;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpTransportError("libcurl could not be initialised");
    }
  });
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw HttpTransportError(curl_easy_strerror(code));
}

void check(CURLMcode code) {
  if (code != CURLM_OK) throw HttpTransportError(curl_multi_strerror(code));
}

const char* methodName(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::del:
      return "DELETE";
  }
  return "GET";
}

void appendHeader(HeaderList& list, const std::string& line) {
  curl_slist* appended = curl_slist_append(list.get(), line.c_str());
  if (appended == nullptr) throw HttpTransportError("out of memory building request headers");
  static_cast<void>(list.release());
  list.reset(appended);
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return headers.find(name).has_value();
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Header lines a reply may carry in all, interim replies included; curl bounds each line alone.
constexpr std::size_t kLargestHeaderBytes = 64 * 1024;

struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  std::exception_ptr sinkFailure;
  std::size_t headerBytes = 0;
  std::size_t bodyBytes = 0;
  bool tooLarge = false;
  // The final reply's head went to the request's check; trailer lines end with a blank line too.
  bool headChecked = false;
  // The status of the reply whose body passed its limit; stays 0 when the header lines did.
  int tooLargeStatus = 0;
  char errorText[CURL_ERROR_SIZE] = {};

  long status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  static bool isSuccess(long status) { return status >= 200 && status <= 299; }
  bool bodyGoesToSink() const { return request->sink && isSuccess(status()); }
  std::size_t bodyLimit() const {
    return isSuccess(status()) ? request->maxBodyBytes : request->maxErrorBodyBytes;
  }
};

// The length a reply announces, when it announces one that can be read.
std::optional<std::uint64_t> announcedLength(const HttpHeaders& headers) {
  const std::optional<std::string> value = headers.find("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// curl reports the header lines of every reply it reads, interim 1xx ones included, so a status
// line starts the list afresh. The blank line that ends a final reply's header is where an
// announced length above the limit is refused, and where a sink's head check looks at the
// reply, before a byte of its body is read.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::string_view line(data, size * count);
  exchange.headerBytes += line.size();
  if (exchange.headerBytes > kLargestHeaderBytes) {
    exchange.tooLarge = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    exchange.response.headers = {};
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    exchange.response.headers.add(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  } else if (trim(line).empty()) {
    const long status = exchange.status();
    if (status >= 200) {
      const std::optional<std::uint64_t> announced = announcedLength(exchange.response.headers);
      if (announced && *announced > exchange.bodyLimit()) {
        exchange.tooLarge = true;
        exchange.tooLargeStatus = static_cast<int>(status);
        return 0;
      }
      if (exchange.request->sinkHeadCheck && exchange.bodyGoesToSink() && !exchange.headChecked) {
        exchange.headChecked = true;
        try {
          exchange.request->sinkHeadCheck(static_cast<int>(status), exchange.response.headers);
        } catch (...) {
          exchange.sinkFailure = std::current_exception();
          return 0;
        }
      }
    }
  }
  return size * count;
}

// A body kept in memory grows by the length the reply announces at once, instead of by repeated
// doubling and copying; the limit was checked against that length before the body began.
constexpr curl_off_t kLargestReservation = 8 * 1024 * 1024;

void reserveAnnouncedLength(Exchange& exchange) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
    return;
  if (announced > 0)
    exchange.response.body.reserve(
        static_cast<std::size_t>(std::min(announced, kLargestReservation)));
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const auto bytes = reinterpret_cast<const std::uint8_t*>(data);
  const std::size_t length = size * count;
  // A reply without a length, or one that sends more than it announced, stops here.
  if (length > exchange.bodyLimit() - std::min(exchange.bodyBytes, exchange.bodyLimit())) {
    exchange.tooLarge = true;
    exchange.tooLargeStatus = static_cast<int>(exchange.status());
    return CURL_WRITEFUNC_ERROR;
  }
  exchange.bodyBytes += length;
  if (exchange.bodyGoesToSink()) {
    try {
      exchange.request->sink(ByteView(bytes, length));
    } catch (...) {
      exchange.sinkFailure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    if (exchange.response.body.empty()) reserveAnnouncedLength(exchange);
    exchange.response.body.insert(exchange.response.body.end(), bytes, bytes + length);
  }
  return length;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& stop = *static_cast<const std::stop_token*>(context);
  return stop.stop_requested() ? 1 : 0;
}

EasyHandle makeEasy(const HttpRequest& request, const CurlHttpClientOptions& options,
                    Exchange& exchange, HeaderList& headers, const std::stop_token& stop) {
  EasyHandle easy(curl_easy_init());
  if (!easy) throw HttpTransportError("libcurl could not create a request handle");
  CURL* e = easy.get();
  exchange.easy = e;
  check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, exchange.errorText));
  check(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
  check(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  if (options.caFile) check(curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile->c_str()));
  check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count())));
  check(
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.transferTimeout.count())));

  if (request.method == Method::get) {
    check(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else {
    check(curl_easy_setopt(e, CURLOPT_POST, 1L));
    check(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
    check(curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()));
    if (request.method != Method::post) {
      check(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodName(request.method)));
    }
  }

  for (const auto& [name, value] : request.headers.fields()) {
    appendHeader(headers, name + ": " + value);
  }
  // curl would otherwise add a form Content-Type to every body and wait for a 100 reply before
  // large ones; neither is wanted by a server that expects exactly the headers given.
  if (request.method != Method::get && !hasHeader(request.headers, "Content-Type")) {
    appendHeader(headers, "Content-Type:");
  }
  if (!hasHeader(request.headers, "Expect")) appendHeader(headers, "Expect:");
  check(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));

  check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader));
  check(curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange));
  check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody));
  check(curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange));
  check(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
  check(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress));
  check(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stop));
  return easy;
}

curl_off_t bytesMoved(CURL* easy) {
  curl_off_t up = 0;
  curl_off_t down = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  return up + down;
}

// Runs the transfer on a multi handle rather than curl_easy_perform so that a stop request can
// wake the wait at once instead of at curl's next progress tick. The multi handle keeps the
// connection open afterwards for the next call that takes it.
CURLcode perform(CURLM* multi, CURL* easy, const std::stop_token& stop,
                 std::chrono::milliseconds idleTimeout) {
  check(curl_multi_add_handle(multi, easy));
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

  using Clock = std::chrono::steady_clock;
  auto lastActivity = Clock::now();
  curl_off_t lastMoved = 0;
  int running = 1;
  while (true) {
    check(curl_multi_perform(multi, &running));
    if (running == 0) break;
    if (stop.stop_requested()) throw Cancelled();
    const curl_off_t moved = bytesMoved(easy);
    if (moved != lastMoved) {
      lastMoved = moved;
      lastActivity = Clock::now();
    } else if (Clock::now() - lastActivity >= idleTimeout) {
      // Worded like curl's own time-out texts, which callers show unchanged.
      throw HttpTransportError("Operation timed out after " + std::to_string(idleTimeout.count()) +
                               " milliseconds with no data sent or received");
    }
    check(curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr));
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  throw HttpTransportError("libcurl finished without a result");
}

}  // namespace

// What calls of one client share. TLS sessions and DNS answers sit in a curl share, which
// libcurl supports across threads given its lock callbacks. Open connections do not: a curl
// connection cache may be used by one transfer at a time only. So each multi handle keeps its
// own connections, and a call borrows a multi handle for its whole length. A thread that sends
// call after call gets the same handle back, and with it the open connection.
class CurlHttpClient::ConnectionPool {
 public:
  ConnectionPool() : share_(curl_share_init()) {
    if (share_ == nullptr) throw HttpTransportError("libcurl could not create a connection pool");
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~ConnectionPool() {
    // Closing a connection may still record its TLS session in the share.
    idle_.clear();
    curl_share_cleanup(share_);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  CURLSH* share() const { return share_; }

  // The handle returned last, which holds the connection used last.
  MultiHandle borrow() {
    {
      std::lock_guard lock(idleMutex_);
      if (!idle_.empty()) {
        MultiHandle multi = std::move(idle_.back());
        idle_.pop_back();
        return multi;
      }
    }
    MultiHandle multi(curl_multi_init());
    if (!multi) throw HttpTransportError("libcurl could not create a transfer handle");
    return multi;
  }

  void giveBack(MultiHandle multi) {
    std::lock_guard lock(idleMutex_);
    // More than the calls that ever ran at once would only hold idle connections open.
    if (idle_.size() < kMostIdleHandles) idle_.push_back(std::move(multi));
  }

 private:
  static constexpr std::size_t kMostIdleHandles = 8;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<ConnectionPool*>(context)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* context) {
    static_cast<ConnectionPool*>(context)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex idleMutex_;
  std::vector<MultiHandle> idle_;
};

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : options_(std::move(options)) {
  initialiseCurlOnce();
  pool_ = std::make_unique<ConnectionPool>();
}

CurlHttpClient::~CurlHttpClient() = default;

HttpResponse CurlHttpClient::send(const HttpRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) throw Cancelled();
  // Declared before the request handle, so that handle is gone before another call can take
  // the multi handle back.
  struct Borrowed {
    ConnectionPool& pool;
    MultiHandle multi;
    ~Borrowed() { pool.giveBack(std::move(multi)); }
  } borrowed{*pool_, pool_->borrow()};
  Exchange exchange;
  exchange.request = &request;
  HeaderList headers;
  EasyHandle easy = makeEasy(request, options_, exchange, headers, stop);
  check(curl_easy_setopt(easy.get(), CURLOPT_SHARE, pool_->share()));
  const CURLcode result = perform(borrowed.multi.get(), easy.get(), stop, options_.idleTimeout);
  if (exchange.sinkFailure) std::rethrow_exception(exchange.sinkFailure);
  if (exchange.tooLarge) throw ReplyTooLarge(exchange.tooLargeStatus);
  if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw Cancelled();
  if (result != CURLE_OK) {
    // The buffer holds curl's detailed text (which certificate check failed, which host could
    // not be reached); the generic text for the code stands in when curl left it empty.
    throw HttpTransportError(exchange.errorText[0] != '\0' ? exchange.errorText
                                                           : curl_easy_strerror(result));
  }
  long status = 0;
  check(curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status));
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace tindrel::platform::http
