// WinINet on libcurl. Each session owns a curl multi handle, so its requests share a
// connection cache (keep-alive). A synchronous session runs its transfers on the calling
// threads; an asynchronous one has a worker thread that runs them and delivers the
// completions to the status callback. No lock is held while a thread waits on the network.
//
// Bodies are pulled: the write callback fills the caller's buffer directly and keeps at
// most a small spill beyond it; when that is full the transfer is paused until the
// caller reads again, so a body is never held whole in memory.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "platform/codepage.h"
#include "platform/lasterror.h"

namespace {

using namespace wininet;

// Milliseconds. Sessions copy g_defaults in InternetOpenW and requests copy their session's
// Timeouts in InternetOpenUrlW, so a later change reaches only handles opened after it.
constexpr DWORD kDefaultConnectTimeout = 60000;
// Also the send default. Send is only stored and reported back; receive is the silence a transfer
// is allowed (IdleLimit), and connect goes to curl.
constexpr DWORD kDefaultReceiveTimeout = 60000;
// OnHeader returns 0 when a line would push the block past this size, and curl then ends the
// transfer with a write error.
constexpr size_t kMaxHeaderBlock = 256 * 1024;  // a longer header block is a hostile answer
// Passed to curl as CURLOPT_BUFFERSIZE, the receive buffer size asked for; it bounds the chunks
// OnBody is handed.
constexpr long kCurlBuffer = 128 * 1024;
// What a request takes from curl beyond the caller's buffer before it pauses the
// transfer: pausing makes curl copy what it holds, so a paused transfer costs more than
// a modest read-ahead.
constexpr size_t kSyncSpill = 1024 * 1024;
// InternetOpenUrlW copies one of the two limits into Request::spillCap, depending on whether the
// session is asynchronous.
constexpr size_t kAsyncSpill = 1024 * 1024;

// Uses a monotonic clock, so time-out arithmetic such as now - lastActivity is not disturbed when
// the wall clock is changed.
uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// This is the per-thread detail behind InternetGetLastResponseInfoW. Only FailWithInfo sets it, so
// the text of the last detailed failure stays after later calls on the thread succeed.
struct LastInfo {
    DWORD error = 0;
    std::wstring text;
};
thread_local LastInfo t_lastInfo;

// Sets the thread's last error and returns FALSE, so each BOOL entry point can fail in one
// statement.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Unlike Fail, it also records readable text, and a null detail leaves the text empty. It returns
// nothing, so callers returning HINTERNET return nullptr themselves.
void FailWithInfo(DWORD code, const char* detail) {
    t_lastInfo.error = code;
    t_lastInfo.text = platform::Utf8ToWide(detail ? detail : "");
    SetLastError(code);
}

// There is one set per handle plus the process defaults. A zero receive value turns off the
// silence check (IdleLimit returns 0), and a zero connect value leaves curl's own connect limit.
struct Timeouts {
    DWORD connect = kDefaultConnectTimeout;
    DWORD send = kDefaultReceiveTimeout;
    DWORD receive = kDefaultReceiveTimeout;
};

// Guards g_defaults, which InternetSetOptionW writes when given a null handle and InternetOpenW
// reads.
std::mutex g_defaultsLock;
Timeouts g_defaults;

// Tells which derived type a Handle is. It is checked before each static_pointer_cast to Session
// or Request.
enum class Kind { Session, Request };

// Holds what both handle kinds share. Callback and time-outs are read and written under the owning
// session's mutex.
struct Handle {
    virtual ~Handle() = default;
    Kind kind;
    // The value AddHandle handed out, which is also this handle's key in the handle table.
    HINTERNET id = nullptr;
    // A request takes its session's callback when it is opened. The worker calls only requests'
    // callbacks, for their completed operations.
    INTERNET_STATUS_CALLBACK callback = nullptr;
    // Handed back to the callback with each completion. For a request, it starts as the context
    // passed to InternetOpenUrlW.
    DWORD_PTR context = 0;
    Timeouts timeouts;
    explicit Handle(Kind k) : kind(k) {}
};

struct Request;

struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    // Runs when the last shared_ptr goes away: the table entry, the worker thread's argument and
    // each Request::session all hold one.
    ~Session() override {
        if (multi) curl_multi_cleanup(multi);
    }
    // The user agent as UTF-8. It is given to curl only when non-empty and is reported back by
    // INTERNET_OPTION_USER_AGENT.
    std::string agent;
    // Only DIRECT changes how requests are set up (an empty proxy for curl); the other accepted
    // types leave curl's own proxy choice.
    DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
    bool async = false;
    // Guards the multi handle, every request's state, and `requests`.
    std::mutex mu;
    // Created in InternetOpenW. Every easy handle of the session is attached to it, so one poll
    // moves all of them.
    CURLM* multi = nullptr;
    // The requests this session's rounds move on. A synchronous request leaves on close or on a
    // failed open; an asynchronous one leaves when the worker finds it closed with no operation
    // outstanding.
    std::vector<std::shared_ptr<Request>> requests;
    // Synchronous sessions: the thread that waits in curl_multi_poll does so with `mu`
    // released and `driving` set; meanwhile the multi handle is its alone, and every
    // thread that needs the handle wakes it and waits for `turn` (TakeMulti). Threads
    // whose requests move on through its rounds wait for `turn` as well.
    std::condition_variable turn;
    // True while a thread sits in curl_multi_poll with mu released; no other thread calls into the
    // multi handle then.
    bool driving = false;
    // Counts threads blocked in TakeMulti. While it is above zero and nobody polls, DriveSync
    // callers step back so these threads get the handle before the next poll.
    int waitingForMulti = 0;
    // Asynchronous sessions only.
    std::thread worker;
    // Lets InternetCloseHandle recognise a close made from the worker's own callback, where join
    // would wait for the calling thread itself.
    std::thread::id workerId;
    // Set by closing the session. The worker then treats every request as closed and returns once
    // none is left.
    bool stop = false;
};

// Body bytes taken from curl but not yet read: a ring, so neither end moves bytes.
class Spill {
public:
    // Bytes held now, which is what InternetQueryDataAvailable reports.
    size_t Size() const { return size_; }
    // Grows first so the bytes always fit, then copies in at most two pieces: up to the ring's
    // end, and the rest from index 0. Example: ring 8, head 6, size 1, n 3 gives tail 7, one byte
    // there, two at 0 and 1.
    void Append(const char* data, size_t n) {
        if (size_ + n > ring_.size()) Grow(size_ + n);
        size_t tail = (head_ + size_) % ring_.size();
        size_t first = std::min(n, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, data, first);
        std::memcpy(ring_.data(), data + first, n - first);
        size_ += n;
    }
    // Copies min(n, size) bytes from head, again in at most two pieces, and returns that count.
    // Emptying the ring puts head back at 0, so the next Append writes one straight run.
    size_t Take(char* dst, size_t n) {
        size_t k = std::min(n, size_);
        // Returning here also keeps a ring that never grew (size 0) out of the modulo below.
        if (!k) return 0;
        size_t first = std::min(k, ring_.size() - head_);
        std::memcpy(dst, ring_.data() + head_, first);
        std::memcpy(dst + first, ring_.data(), k - first);
        head_ = (head_ + k) % ring_.size();
        size_ -= k;
        if (size_ == 0) head_ = 0;
        return k;
    }

private:
    // Lays the live bytes out in order at the start of a vector of at least twice the old size.
    // Example: old 8, needed 10, new 16; old 0, needed 5, new 5.
    void Grow(size_t needed) {
        std::vector<char> bigger(std::max(needed, ring_.size() * 2));
        size_t n = size_;
        Take(bigger.data(), n);
        // Take lowered the count while copying out; the same bytes now sit at 0..n-1 of the new
        // vector, so the count is put back and head becomes 0.
        size_ = n;
        head_ = 0;
        ring_.swap(bigger);
    }
    std::vector<char> ring_;
    size_t head_ = 0;
    size_t size_ = 0;
};

// The asynchronous call a request is waiting on. The worker's CheckOperation completes it and sets
// it back to None.
enum class Op { None, Open, Read, Query };

struct Request : Handle {
    Request() : Handle(Kind::Request) { errbuf[0] = 0; }
    ~Request() override {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
    // Keeps the session, and so its mutex and multi handle, alive for as long as this request is.
    std::shared_ptr<Session> session;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // curl writes its failure text here, and CheckStalled writes its own. ReportTransferError
    // prefers this text over curl_easy_strerror when it is not empty.
    char errbuf[CURL_ERROR_SIZE];
    // Whether the easy handle is attached to the session's multi handle. Detach removes it only
    // when this is set, so it is removed at most once.
    bool inMulti = false;
    // For asynchronous sessions, set when the worker attaches the transfer, so each request is
    // added to the multi handle only once.
    bool started = false;
    // Cleared by INTERNET_FLAG_NO_AUTO_REDIRECT; it drives both CURLOPT_FOLLOWLOCATION and
    // OnHeader's check.
    bool follow = true;
    bool refusedRedirect = false;  // the last answer is a redirection that is not followed
    // The URL as given with leading blanks removed, before escaping. INTERNET_OPTION_URL reports
    // it until curl has reported an effective URL.
    std::string requestedUrl;
    std::string effectiveUrl;
    // The answer: its status line and header lines (CR LF each), the last answer of a redirection chain.
    std::string headerBlock;
    int status = 0;  // 0: no status line (HTTP/0.9)
    // Set when the final answer's headers are complete, when any body byte arrives, or when the
    // transfer ends well. InternetOpenUrlW waits for it, and HttpQueryInfoW requires it.
    bool headersDone = false;
    // The transfer is over, whether it succeeded or failed; result holds curl's code from then on.
    bool done = false;
    CURLcode result = CURLE_OK;
    // Whether the headers were in when the transfer ended. It is passed to MapCurlResult together
    // with the result.
    bool failedInBody = false;
    // Body bytes taken from curl but not yet read.
    Spill spill;
    // The read-ahead limit. The 1 here is replaced at open by kSyncSpill or kAsyncSpill.
    size_t spillCap = 1;
    // The caller's buffer for the read in progress. OnBody copies straight into it while it is set
    // and the spill is empty; it is cleared when the read ends or the request closes, so later
    // bytes go to the spill.
    char* target = nullptr;
    size_t targetCap = 0;
    // How many bytes of targetCap the read already has, counting those taken from the spill first.
    size_t targetLen = 0;
    // Set when OnBody returned CURL_WRITEFUNC_PAUSE; Resume clears it and lets curl go on.
    bool paused = false;
    // For asynchronous sessions, asks the worker to call Resume on its own thread during its next
    // round.
    bool wantUnpause = false;
    // When the transfer last delivered body bytes, or when a wait for them began; silence is
    // measured from here.
    uint64_t lastActivity = 0;
    // Asynchronous operation outstanding.
    Op op = Op::None;
    // Where the outstanding asynchronous Read or Query stores its count before the completion is
    // queued.
    DWORD* opOut = nullptr;
    // Set when the handle is closed or an asynchronous open fails. From then on OnBody discards
    // bytes and the waits in DriveSync return.
    bool closed = false;

    // Read-ahead bytes waiting for the caller.
    size_t Buffered() const { return spill.Size(); }
    size_t TakeSpill(char* dst, size_t n) { return spill.Take(dst, n); }
};

// --- the handle table -------------------------------------------------------------

struct Table {
    std::mutex mu;
    // Owns each open handle's shared_ptr. Removing an entry is what closes a handle for new calls;
    // threads already inside a call keep their own reference.
    std::unordered_map<uintptr_t, std::shared_ptr<Handle>> handles;
    // Ids start at a fixed nonzero value and step by 4, so no handle is null and each id is handed
    // out once.
    uintptr_t next = 0xCC0004;
};

// Created on first use, so handles can be added no matter the order in which static objects are
// initialised.
Table& Handles() {
    static Table* t = new Table;  // outlives every static object of the program
    return *t;
}

// Stores the id in the handle too, under the table lock, so the id is set before another thread
// can find the handle.
HINTERNET AddHandle(const std::shared_ptr<Handle>& h) {
    Table& t = Handles();
    std::lock_guard<std::mutex> g(t.mu);
    uintptr_t id = t.next;
    t.next += 4;
    h->id = reinterpret_cast<HINTERNET>(id);
    t.handles[id] = h;
    return h->id;
}

// Returns a shared reference, so the handle stays valid for the caller even if another thread
// closes it meanwhile.
std::shared_ptr<Handle> FindHandle(HINTERNET h) {
    Table& t = Handles();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
    return it == t.handles.end() ? nullptr : it->second;
}

// Finds and removes in one locked step. Of two threads closing the same handle, only one gets it;
// the other fails with ERROR_INVALID_HANDLE.
std::shared_ptr<Handle> TakeHandle(HINTERNET h) {
    Table& t = Handles();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.handles.end()) return nullptr;
    auto found = it->second;
    t.handles.erase(it);
    return found;
}

// Used to retire a request's table entry, for example when its open fails or is cancelled.
void DropHandle(HINTERNET h) { TakeHandle(h); }

// Sets the last error and returns null for an unknown handle or a session handle, so callers can
// just return FALSE.
std::shared_ptr<Request> FindRequest(HINTERNET h) {
    auto found = FindHandle(h);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (found->kind != Kind::Request) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<Request>(found);
}

// --- curl callbacks (run inside the session's curl calls, with the session lock held) ---

bool IsRedirect(int status) {
    // The statuses OnHeader lets curl follow. Any other 3xx answer that carries a Location ends
    // the transfer at its headers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasHeader(std::string_view block, std::string_view name);
bool FindHeader(std::string_view block, std::string_view name, DWORD index, std::string& value);

// Redirections are followed to http and https only; a relative Location keeps the scheme.
bool FollowableLocation(std::string_view block) {
    std::string location;
    // An answer with no Location is not followable.
    if (!FindHeader(block, "Location", 0, location)) return false;
    size_t colon = location.find(':');
    size_t end = location.find_first_of("/?#");
    // With no colon, or with a slash, ? or # before the first colon, the Location is a relative
    // reference.
    if (colon == std::string::npos || (end != std::string::npos && end < colon)) return true;
    std::string scheme = location.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

// Headers do not restart the request's time-out: the wait for an answer's headers is
// bounded as a whole from the request, however slowly their lines come.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    // The user pointer is the Request itself, set through CURLOPT_HEADERDATA at open.
    auto* r = static_cast<Request*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    // A status line starts a new answer, so an interim 1xx or a followed redirection before it is
    // dropped from the block.
    if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        r->headerBlock.clear();
        r->status = 0;
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            size_t i = sp + 1;
            // Reads up to three digits after the first space: "HTTP/1.1 404 Not Found" gives 404.
            // A missing or non-digit code leaves 0.
            for (int d = 0; d < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++d, ++i)
                code = code * 10 + (line[i] - '0');
            r->status = code;
        }
        char* url = nullptr;
        // Records the URL this answer came from, so a redirection chain reports its final URL.
        if (curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) r->effectiveUrl = url;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // An empty line after stripping CR and LF marks the end of this answer's headers.
    if (line.empty()) {
        // The end of one answer's headers: the last answer unless curl follows this one.
        bool followed = false;
        // Only answers that carry a Location are checked, and only when following is on. With
        // following off, a 3xx answer is itself the final answer.
        if (r->follow && r->status >= 300 && r->status <= 399 && HasHeader(r->headerBlock, "Location")) {
            followed = IsRedirect(r->status) && FollowableLocation(r->headerBlock);
            if (!followed) {
                // curl would follow the Location of any 3xx answer. Only the redirections
                // above go on, to http and https: this answer is the last one, and the
                // transfer ends at its headers, before curl asks anything of the Location.
                r->refusedRedirect = true;
                r->headersDone = true;
                // Returning fewer bytes than given makes curl stop with CURLE_WRITE_ERROR; Finish
                // turns that back into success for a refused redirection.
                return 0;
            }
        }
        // A 1xx answer is followed by another header block, so it does not end the wait. An answer
        // with status 0 has no header lines and gets headersDone from OnBody or Finish instead.
        if (r->status >= 200 && !followed) r->headersDone = true;
        return n;
    }
    // The 2 counts the CR LF each stored line gets.
    if (r->headerBlock.size() + line.size() + 2 > kMaxHeaderBlock) return 0;  // refuse: fails the transfer
    r->headerBlock.append(line);
    r->headerBlock.append("\r\n");
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    size_t n = size * count;
    // Each body chunk restarts the silence count.
    r->lastActivity = NowMs();
    // Any body byte means the headers are over, which also covers an answer with no status line.
    r->headersDone = true;
    if (r->closed) return n;  // nobody reads it any more
    size_t used = 0;
    // Bytes go straight into the caller's buffer only while the spill is empty, so they stay in
    // order behind bytes already spilled.
    if (r->target && r->Buffered() == 0 && r->targetLen < r->targetCap) {
        used = std::min(n, r->targetCap - r->targetLen);
        std::memcpy(r->target + r->targetLen, data, used);
        r->targetLen += used;
        if (used == n) return n;
    }
    // Pauses only if none of this chunk was taken. Once part of it went to the caller, the rest
    // must be accepted, because curl accepts either the full count or a pause, so the spill may
    // exceed spillCap by up to one chunk.
    if (used == 0 && r->Buffered() >= r->spillCap) {
        r->paused = true;
        // curl keeps this chunk and hands it over again after curl_easy_pause with CURLPAUSE_CONT.
        return CURL_WRITEFUNC_PAUSE;
    }
    r->spill.Append(data + used, n - used);
    return n;
}

// --- curl plumbing (session lock held) --------------------------------------------------

void Detach(Session& s, Request& r) {
    if (r.inMulti) {
        curl_multi_remove_handle(s.multi, r.easy);
        r.inMulti = false;
    }
}

// Records the outcome of a transfer curl reports done, or one ended here as stalled.
void Finish(Session& s, Request& r, CURLcode result) {
    // A redirection that is not followed ends the transfer at its headers (see OnHeader):
    // its own answer, without its body, is the request's whole answer.
    if (r.refusedRedirect && result == CURLE_WRITE_ERROR) result = CURLE_OK;
    // Taken before the line below can set headersDone for a clean end.
    r.failedInBody = r.headersDone;
    r.done = true;
    r.result = result;
    // A clean end counts as having its headers, even if no header line ever came.
    if (result == CURLE_OK) r.headersDone = true;
    char* url = nullptr;
    // Reads the final URL after any redirections.
    if (curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) r.effectiveUrl = url;
    // Detaching here means a finished transfer no longer takes part in the session's rounds.
    Detach(s, r);
}

// Finishes each request whose transfer curl reports as done. The Request is found through
// CURLINFO_PRIVATE, which was set to it at open.
void DrainMessages(Session& s) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Request* r = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
        if (r) Finish(s, *r, msg->data.result);
    }
}

// Silence allowed on a transfer; curl itself bounds the connect.
DWORD IdleLimit(const Request& r) { return r.timeouts.receive; }

// Fails a request whose transfer has been silent for longer than its time-outs allow.
bool CheckStalled(Session& s, Request& r, uint64_t now) {
    DWORD limit = IdleLimit(r);
    // A zero limit turns the check off. Example: limit 60000, last activity at 10000, now 70000:
    // the 60000 elapsed is not below the limit, so the request fails as timed out.
    if (r.done || !limit || now - r.lastActivity < limit) return false;
    std::snprintf(r.errbuf, sizeof(r.errbuf), "No data from the server for %u ms", static_cast<unsigned>(limit));
    // Ending it through Finish detaches the easy handle and marks the request done, so every
    // waiter sees the time-out.
    Finish(s, r, CURLE_OPERATION_TIMEDOUT);
    return true;
}

// How long a synchronous wait may last before the request's silence is checked again.
uint64_t WaitMs(const Request& r, uint64_t now) {
    DWORD limit = IdleLimit(r);
    // Wakes just after the limit would run out, and after at most one second. Example: limit
    // 60000, last activity 10000, now 69500 gives 501 ms.
    return limit ? std::min<uint64_t>(1000, r.lastActivity + limit - now + 1) : 1000;
}

// Synchronous sessions: makes the multi handle this thread's to use for as long as it
// holds `lock`, waking the thread that waits on the network with it.
void TakeMulti(Session& s, std::unique_lock<std::mutex>& lock) {
    // No thread is polling, so the handle is free already.
    if (!s.driving) return;
    // While counted, the polling thread does not poll again (DriveSync checks waitingForMulti).
    // The wakeup makes its curl_multi_poll return early.
    ++s.waitingForMulti;
    while (s.driving) {
        curl_multi_wakeup(s.multi);
        s.turn.wait(lock);
    }
    --s.waitingForMulti;
    // Once the count reaches zero, this lets DriveSync callers that stepped back for waiters go
    // on.
    s.turn.notify_all();
}

// Synchronous sessions: runs the session's transfers on this thread until `ready()`, the
// end of the request's transfer, its time-out or its close. While another thread runs
// them, this one waits for its rounds, which move this request on too.
template <class Ready>
void DriveSync(Session& s, Request& r, std::unique_lock<std::mutex>& lock, Ready ready) {
    // The silence limit counts from the start of this wait.
    r.lastActivity = NowMs();
    for (;;) {
        if (r.closed || ready() || r.done) return;
        uint64_t now = NowMs();
        // Other threads are waiting for the handle, so this one lets them take it before anyone
        // polls again.
        if (s.waitingForMulti > 0 && !s.driving) {
            s.turn.wait(lock, [&] { return s.waitingForMulti == 0 || s.driving; });
            continue;
        }
        if (s.driving) {
            // This request has been silent too long while another thread polls. Taking the handle
            // lets this thread's next round end it through CheckStalled.
            if (DWORD limit = IdleLimit(r); limit && now - r.lastActivity >= limit) {
                TakeMulti(s, lock);  // to end this request as stalled
                continue;
            }
            // Wakes for the polling thread's round or for this request's time-out check, whichever
            // comes first.
            s.turn.wait_for(lock, std::chrono::milliseconds(WaitMs(r, now)));
            continue;
        }
        int running = 0;
        // This thread drives. One round moves every transfer of the session, not only r.
        curl_multi_perform(s.multi, &running);
        DrainMessages(s);
        s.turn.notify_all();  // other threads' requests may have moved on
        if (r.closed || ready() || r.done) return;
        now = NowMs();
        if (CheckStalled(s, r, now)) return;
        // Hands the handle over before polling again.
        if (s.waitingForMulti > 0) continue;
        int wait = static_cast<int>(WaitMs(r, now));
        s.driving = true;
        // The lock is released only for the poll. Other threads see driving set and keep off the
        // multi handle meanwhile.
        lock.unlock();
        curl_multi_poll(s.multi, nullptr, 0, wait, nullptr);
        lock.lock();
        s.driving = false;
        s.turn.notify_all();
    }
}

// Clears paused before calling curl, since curl_easy_pause may call OnBody at once with the held
// data, and OnBody may pause again.
void Resume(Request& r) {
    if (r.paused && r.easy) {
        r.paused = false;
        curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
}

// Sets the mapped error and its detail for a finished, failed transfer. It relies on done, since
// it reads result.
void ReportTransferError(const Request& r) {
    DWORD code = MapCurlResult(r.result, r.failedInBody, r.session->async);
    const char* detail = r.errbuf[0] ? r.errbuf : curl_easy_strerror(r.result);
    FailWithInfo(code, detail);
}

// --- asynchronous sessions ----------------------------------------------------------------

struct Completion {
    INTERNET_STATUS_CALLBACK callback;
    HINTERNET handle;
    DWORD_PTR context;
    INTERNET_ASYNC_RESULT result;
};

// Ends the outstanding operation and drops the caller's buffer, then queues a completion only if a
// callback is set. The result is the handle for an open, and TRUE or FALSE for a read or query.
void Complete(Request& r, DWORD_PTR result, DWORD error, std::vector<Completion>& out) {
    r.op = Op::None;
    r.opOut = nullptr;
    r.target = nullptr;
    if (r.callback) out.push_back({r.callback, r.id, r.context, {result, error}});
}

// Decides whether the request's outstanding operation is over (session lock held).
void CheckOperation(Session& s, Request& r, uint64_t now, std::vector<Completion>& out) {
    // Nothing is outstanding for this request.
    if (r.op == Op::None) return;
    if (r.closed) {
        // A cancelled open hands no handle to the caller, so its table entry goes too.
        if (r.op == Op::Open) DropHandle(r.id);
        Complete(r, 0, ERROR_INTERNET_OPERATION_CANCELLED, out);
        return;
    }
    // May end the transfer as timed out, and the error computed below then reports it.
    CheckStalled(s, r, now);
    DWORD error = r.done && r.result != CURLE_OK ? MapCurlResult(r.result, r.failedInBody, true) : 0;
    switch (r.op) {
    case Op::Open:
        // An open succeeds once the headers are in; a transfer that ended without them fails it.
        if (r.headersDone) {
            Complete(r, reinterpret_cast<DWORD_PTR>(r.id), 0, out);
        } else if (r.done) {
            // Marked closed so the worker's sweep removes the request once its completion is
            // queued.
            r.closed = true;
            DropHandle(r.id);
            // Falls back to ERROR_HTTP_INVALID_SERVER_RESPONSE when no error code was mapped.
            Complete(r, 0, error ? error : ERROR_HTTP_INVALID_SERVER_RESPONSE, out);
        }
        break;
    case Op::Read:
        // Moves spill bytes into the buffer. The read completes when the buffer is full or the
        // transfer is over; otherwise it unpauses and tries again within this round.
        for (;;) {
            if (r.targetLen < r.targetCap)
                r.targetLen += r.TakeSpill(r.target + r.targetLen, r.targetCap - r.targetLen);
            if (r.targetLen == r.targetCap || r.done) {
                // A failure is reported only when nothing was read. Bytes read before it are
                // delivered, and the next read gets the error.
                if (r.targetLen == 0 && error) {
                    *r.opOut = 0;
                    Complete(r, FALSE, error, out);
                } else {
                    *r.opOut = static_cast<DWORD>(r.targetLen);
                    Complete(r, TRUE, 0, out);
                }
                break;
            }
            // Not paused, so curl brings more bytes in later rounds; the read stays outstanding.
            if (!r.paused) break;
            Resume(r);  // the spill made room: let curl deliver what it holds
            // Resuming may finish the transfer, so curl's done message is collected before the
            // next pass.
            DrainMessages(s);
            error = r.done && r.result != CURLE_OK ? MapCurlResult(r.result, r.failedInBody, true) : 0;
        }
        break;
    case Op::Query:
        // Completes as soon as any byte is buffered, or once the transfer is over.
        if (r.Buffered() > 0 || r.done) {
            if (r.Buffered() == 0 && error) {
                *r.opOut = 0;
                Complete(r, FALSE, error, out);
            } else {
                *r.opOut = static_cast<DWORD>(std::min<size_t>(r.Buffered(), 0xFFFFFFFFu));
                Complete(r, TRUE, 0, out);
            }
        }
        break;
    case Op::None:
        break;
    }
}

// Runs every transfer of an asynchronous session and queues the completions of their operations.
void Worker(std::shared_ptr<Session> s) {
    // Holds the session lock except while polling and while calling callbacks.
    std::unique_lock<std::mutex> lock(s->mu);
    std::vector<Completion> out;
    for (;;) {
        for (auto& r : s->requests) {
            // Asynchronous opens only queue their requests; the worker attaches them here.
            if (!r->started && !r->closed) {
                r->started = true;
                r->lastActivity = NowMs();
                if (curl_multi_add_handle(s->multi, r->easy) == CURLM_OK) r->inMulti = true;
                else Finish(*s, *r, CURLE_FAILED_INIT);
            }
            // Unpausing is left to the worker, the thread that runs the transfers.
            if (r->wantUnpause) {
                r->wantUnpause = false;
                Resume(*r);
            }
        }
        int running = 0;
        curl_multi_perform(s->multi, &running);
        DrainMessages(*s);
        uint64_t now = NowMs();
        for (auto& r : s->requests) {
            // Once the session is closing, every request counts as closed, so each outstanding
            // operation completes as cancelled.
            if (s->stop) r->closed = true;
            CheckOperation(*s, *r, now, out);
        }
        // Closed requests whose operation is over leave the session.
        for (auto it = s->requests.begin(); it != s->requests.end();) {
            Request& r = **it;
            if (r.closed && r.op == Op::None) {
                Detach(*s, r);
                it = s->requests.erase(it);
            } else {
                ++it;
            }
        }
        // Decided before the callbacks run, since they are called without the lock.
        bool finished = s->stop && s->requests.empty();
        if (!out.empty()) {
            lock.unlock();
            for (auto& c : out) c.callback(c.handle, c.context, INTERNET_STATUS_REQUEST_COMPLETE, &c.result,
                                           sizeof(c.result));
            out.clear();
            lock.lock();
            // After callbacks the loop goes round at once, because a callback may have started new
            // reads.
            if (!finished) continue;
        }
        if (finished) return;
        lock.unlock();
        // Sleeps at most 200 ms; Wake ends the sleep early when a call queues work.
        curl_multi_poll(s->multi, nullptr, 0, 200, nullptr);
        lock.lock();
    }
}

// Interrupts the worker's curl_multi_poll so it sees new state at once.
void Wake(Session& s) { curl_multi_wakeup(s.multi); }

// --- helpers -------------------------------------------------------------------------------

std::string EscapeUrl(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            // The high four bits give the first hex digit and the low four the second.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Compares ASCII case only, byte by byte.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Equal length plus a case-free prefix match means the two are equal.
bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// The value of the index-th header `name` in the block (status line first), if any.
bool FindHeader(std::string_view block, std::string_view name, DWORD index, std::string& value) {
    size_t pos = block.find("\r\n");  // skip the status line
    if (pos == std::string_view::npos) return false;
    // Header lines start after the status line's CR LF.
    pos += 2;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        // Moves past this line's CR LF. A last line without one puts pos past the end and ends the
        // loop.
        pos = end + 2;
        size_t colon = line.find(':');
        // Lines without a colon are not headers and are skipped.
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        if (!EqualNoCase(key, name)) continue;
        // Example: index 1 skips the first matching header and returns the second.
        if (index > 0) {
            --index;
            continue;
        }
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        value.assign(v);
        return true;
    }
    return false;
}

// Whether the block has at least one header of that name.
bool HasHeader(std::string_view block, std::string_view name) {
    std::string v;
    return FindHeader(block, name, 0, v);
}

// Maps query levels to header names. An unlisted level gives null, and HttpQueryInfoW then fails
// with ERROR_HTTP_INVALID_QUERY_REQUEST.
const char* HeaderName(DWORD level) {
    switch (level) {
    case HTTP_QUERY_CONTENT_TYPE: return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
    case 9: return "Date";
    case 11: return "Last-Modified";
    case HTTP_QUERY_PRAGMA: return "Pragma";
    case 23: return "Connection";
    case HTTP_QUERY_CONTENT_ENCODING: return "Content-Encoding";
    case HTTP_QUERY_LOCATION: return "Location";
    case 37: return "Server";
    case HTTP_QUERY_ACCEPT_RANGES: return "Accept-Ranges";
    case HTTP_QUERY_TRANSFER_ENCODING: return "Transfer-Encoding";
    default: return nullptr;
    }
}

// The size is in bytes and counts the terminator. On success length reports bytes without it; when
// there is no buffer or it is too small, length reports the bytes needed with it.
BOOL CopyWide(const std::wstring& text, LPVOID buffer, DWORD* length) {
    DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (!buffer || *length < needed) {
        *length = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), needed);
    *length = needed - sizeof(wchar_t);
    return TRUE;
}

// When there is no buffer or it is too small, length reports the four bytes needed.
BOOL CopyDword(DWORD value, LPVOID buffer, DWORD* length) {
    if (!buffer || *length < sizeof(DWORD)) {
        *length = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, &value, sizeof(DWORD));
    *length = sizeof(DWORD);
    return TRUE;
}

// Returns null for options that are not time-outs. The two data time-outs share the send and
// receive slots.
DWORD* TimeoutSlot(Timeouts& t, DWORD option) {
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return &t.connect;
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT: return &t.send;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return &t.receive;
    default: return nullptr;
    }
}

// When set, GetWininetExport hides InternetGoOnlineW; SetWininetExportHidden changes it.
std::atomic<bool> g_goOnlineHidden{false};

// Records API calls while enabled, keeping at most 1000 lines with the oldest dropped first.
// TakeWininetCallLog empties it.
struct CallLog {
    std::atomic<bool> enabled{false};
    std::mutex mu;
    std::vector<std::string> lines;
};
CallLog& Log() {
    static CallLog* log = new CallLog;
    return *log;
}
void LogCall(const std::string& line) {
    CallLog& log = Log();
    // Checked before locking, so a disabled log costs one atomic read.
    if (!log.enabled) return;
    std::lock_guard<std::mutex> g(log.mu);
    if (log.lines.size() >= 1000) log.lines.erase(log.lines.begin());
    log.lines.push_back(line);
}
// Example: 16 becomes 0x00000010.
std::string Hex32(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(v));
    return buf;
}

}  // namespace

// --- the API ---------------------------------------------------------------------------------

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR /*proxy*/, LPCWSTR /*proxyBypass*/, DWORD flags) {
    RegisterTexts();
    static std::once_flag curlInit;
    // curl_global_init runs once per process, before the first multi handle is made.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_ALL); });
    // Any other access type fails; the proxy arguments are not used.
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY && accessType != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LogCall("InternetOpenW access=" + std::to_string(accessType) + " flags=" + Hex32(flags) +
            " agent=" + (agent ? platform::WideToUtf8(agent) : std::string()));
    auto s = std::make_shared<Session>();
    s->agent = agent ? platform::WideToUtf8(agent) : std::string();
    s->accessType = accessType;
    s->async = (flags & INTERNET_FLAG_ASYNC) != 0;
    {
        std::lock_guard<std::mutex> g(g_defaultsLock);
        // The session copies the defaults, so later changes to them do not reach it.
        s->timeouts = g_defaults;
    }
    s->multi = curl_multi_init();
    if (!s->multi) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HINTERNET h = AddHandle(s);
    // The worker starts at once and holds a shared_ptr, so the session lives while the worker
    // runs.
    if (s->async) {
        s->worker = std::thread(Worker, s);
        s->workerId = s->worker.get_id();
    }
    SetLastError(0);
    return h;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // Removed from the table first, so no new call can find the handle while it closes.
    auto h = TakeHandle(handle);
    if (!h) return Fail(ERROR_INVALID_HANDLE);
    LogCall(h->kind == Kind::Request ? "InternetCloseHandle request" : "InternetCloseHandle session");
    if (h->kind == Kind::Request) {
        auto r = std::static_pointer_cast<Request>(h);
        auto s = r->session;
        std::unique_lock<std::mutex> lock(s->mu);
        // Marked closed, with its buffer dropped, so OnBody discards bytes from now on and a
        // thread waiting in DriveSync returns.
        r->closed = true;
        r->target = nullptr;
        if (s->async) {
            Wake(*s);  // the worker completes what is outstanding and lets the transfer go
        } else {
            // Takes the multi handle from any polling thread before removing the easy handle from
            // it.
            TakeMulti(*s, lock);
            Detach(*s, *r);
            s->requests.erase(std::remove(s->requests.begin(), s->requests.end(), r), s->requests.end());
            s->turn.notify_all();  // a thread still waiting on this request gives up
        }
        return TRUE;
    }
    auto s = std::static_pointer_cast<Session>(h);
    std::vector<std::shared_ptr<Request>> children;
    {
        std::unique_lock<std::mutex> lock(s->mu);
        // Copied, because the request list may change once the lock is released.
        children = s->requests;
        for (auto& r : children) {
            r->closed = true;
            r->target = nullptr;
        }
        if (s->async) {
            s->stop = true;
            Wake(*s);
        } else {
            TakeMulti(*s, lock);
            for (auto& r : children) Detach(*s, *r);
            s->requests.clear();
            s->turn.notify_all();
        }
    }
    // Each child's handle becomes invalid for callers; a child already closed is not in the table,
    // and dropping it again does nothing.
    for (auto& r : children) DropHandle(r->id);
    // The worker completes outstanding operations as cancelled and returns once no request is
    // left, so joining waits for that.
    if (s->async && s->worker.joinable()) {
        if (std::this_thread::get_id() == s->workerId) s->worker.detach();  // closed from its own callback
        else s->worker.join();
    }
    return TRUE;
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    // These cannot be set here; the callback is set with InternetSetStatusCallbackW.
    if (option == INTERNET_OPTION_CALLBACK || option == INTERNET_OPTION_URL || option == INTERNET_OPTION_HANDLE_TYPE)
        return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    if (option == INTERNET_OPTION_CONNECT_RETRIES) {
        // Checked for size only, then accepted.
        if (!buffer || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return TRUE;  // curl makes one attempt per address
    }
    // Stored on either kind of handle. A request's completions carry the new value from then on.
    if (option == INTERNET_OPTION_CONTEXT_VALUE) {
        if (!buffer || length != sizeof(DWORD_PTR)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        auto h = FindHandle(handle);
        if (!h) return Fail(ERROR_INVALID_HANDLE);
        std::memcpy(&h->context, buffer, sizeof(DWORD_PTR));
        return TRUE;
    }
    // A null handle sets the process defaults, which sessions opened later copy.
    if (!handle) {
        std::lock_guard<std::mutex> g(g_defaultsLock);
        DWORD* slot = TimeoutSlot(g_defaults, option);
        if (!slot) return Fail(ERROR_INTERNET_INVALID_OPTION);
        if (!buffer || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        std::memcpy(slot, buffer, sizeof(DWORD));
        return TRUE;
    }
    auto h = FindHandle(handle);
    if (!h) return Fail(ERROR_INVALID_HANDLE);
    DWORD* slot = TimeoutSlot(h->timeouts, option);
    if (!slot) return Fail(ERROR_INTERNET_INVALID_OPTION);
    if (!buffer || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    // Written under the owning session's lock, the lock the time-out checks hold when they read
    // it.
    if (h->kind == Kind::Request) {
        auto s = std::static_pointer_cast<Request>(h)->session;
        std::lock_guard<std::mutex> g(s->mu);
        std::memcpy(slot, buffer, sizeof(DWORD));
    } else {
        std::lock_guard<std::mutex> g(std::static_pointer_cast<Session>(h)->mu);
        std::memcpy(slot, buffer, sizeof(DWORD));
    }
    return TRUE;
}

BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD* length) {
    // length is both input and output for every option, so it must be present.
    if (!length) return Fail(ERROR_INVALID_PARAMETER);
    auto h = FindHandle(handle);
    if (!h) return Fail(ERROR_INVALID_HANDLE);
    // A session reports the internet handle type, a request the HTTP request type.
    if (option == INTERNET_OPTION_HANDLE_TYPE)
        return CopyDword(h->kind == Kind::Session ? INTERNET_HANDLE_TYPE_INTERNET : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                         buffer, length);
    if (option == INTERNET_OPTION_CONTEXT_VALUE) {
        if (!buffer || *length < sizeof(DWORD_PTR)) {
            *length = sizeof(DWORD_PTR);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, &h->context, sizeof(DWORD_PTR));
        *length = sizeof(DWORD_PTR);
        return TRUE;
    }
    // Time-outs can be read on either kind of handle.
    if (DWORD* slot = TimeoutSlot(h->timeouts, option)) return CopyDword(*slot, buffer, length);
    if (option == INTERNET_OPTION_USER_AGENT && h->kind == Kind::Session)
        return CopyWide(platform::Utf8ToWide(std::static_pointer_cast<Session>(h)->agent), buffer, length);
    // Reports the final URL after redirections once curl has one, and the requested URL before
    // that.
    if (option == INTERNET_OPTION_URL) {
        if (h->kind != Kind::Request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        auto r = std::static_pointer_cast<Request>(h);
        std::string url;
        {
            std::lock_guard<std::mutex> g(r->session->mu);
            url = r->effectiveUrl.empty() ? r->requestedUrl : r->effectiveUrl;
        }
        return CopyWide(platform::Utf8ToWide(url), buffer, length);
    }
    return Fail(ERROR_INTERNET_INVALID_OPTION);
}

HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR context) {
    auto h = FindHandle(session);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (h->kind != Kind::Session) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    auto s = std::static_pointer_cast<Session>(h);
    // A null or empty URL fails with a detail for InternetGetLastResponseInfoW.
    if (!url || !*url) {
        FailWithInfo(ERROR_INTERNET_INVALID_URL, "No URL");
        return nullptr;
    }
    std::string u = platform::WideToUtf8(url);
    LogCall("InternetOpenUrlW url=" + u + " flags=" + Hex32(flags) +
            " headers=" + (headers ? platform::WideToUtf8(headersLength == 0xFFFFFFFFu
                                                              ? std::wstring_view(headers)
                                                              : std::wstring_view(headers, headersLength))
                                   : std::string()));
    // Leading blanks are dropped before the scheme check, and from the stored URL too.
    size_t lead = 0;
    while (lead < u.size() && (u[lead] == ' ' || u[lead] == '\t')) ++lead;
    u.erase(0, lead);
    // Only http and https are accepted. A string with :// and another scheme is an unrecognised
    // scheme; one without :// is an invalid URL.
    if (!StartsWithNoCase(u, "http://") && !StartsWithNoCase(u, "https://")) {
        FailWithInfo(u.find("://") == std::string::npos ? ERROR_INTERNET_INVALID_URL
                                                        : ERROR_INTERNET_UNRECOGNIZED_SCHEME,
                     "Only http and https URLs are supported");
        return nullptr;
    }

    auto r = std::make_shared<Request>();
    r->session = s;
    r->requestedUrl = u;
    r->follow = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    // The read-ahead limit depends on the session's mode.
    r->spillCap = s->async ? kAsyncSpill : kSyncSpill;
    r->easy = curl_easy_init();
    if (!r->easy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Splits the extra headers at LF and drops trailing CR and NUL. Only lines with a colon are
    // kept, and a length of 0xFFFFFFFF means the text runs to its NUL.
    if (headers) {
        std::wstring_view all = headersLength == 0xFFFFFFFFu ? std::wstring_view(headers)
                                                             : std::wstring_view(headers, headersLength);
        std::string text = platform::WideToUtf8(all);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
            if (line.empty() || line.find(':') == std::string::npos) continue;
            curl_slist* next = curl_slist_append(r->headerList, line.c_str());
            // A failed append leaves the list as it was, and that header is skipped.
            if (next) r->headerList = next;
        }
    }
    CURL* e = r->easy;
    // curl copies the URL string, so the temporary from EscapeUrl may go once the call returns.
    curl_easy_setopt(e, CURLOPT_URL, EscapeUrl(u).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // curl follows at most 10 redirections, to http and https only; OnHeader narrows further which
    // ones go on.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r->follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The device's trusted root certificates: this machine's, or those of LUMEO_CA_FILE.
    if (const char* roots = std::getenv("LUMEO_CA_FILE"); roots && *roots) curl_easy_setopt(e, CURLOPT_CAINFO, roots);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Answers without a status line are accepted, and they get status 0.
    curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 1L);
    if (!s->agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s->agent.c_str());
    if (r->headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerList);
    // For direct access an empty proxy stops curl from using one, including one from the
    // environment.
    if (s->accessType == INTERNET_OPEN_TYPE_DIRECT) curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps curl from using signals, which matters when transfers run on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kCurlBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    // The raw Request pointer goes to the callbacks; the table entry and the session's list keep
    // the object alive while curl uses it.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    // Lets DrainMessages find the Request from curl's done message.
    curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());

    std::unique_lock<std::mutex> lock(s->mu);
    // A session being closed takes no new requests.
    if (s->stop) {
        SetLastError(ERROR_INTERNET_SHUTDOWN);
        return nullptr;
    }
    r->timeouts = s->timeouts;
    // The callback is taken from the session at open; changing the session's callback later does
    // not reach this request.
    r->callback = s->callback;
    r->context = context;
    // The connect time-out goes to curl; zero leaves curl's own default.
    if (r->timeouts.connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r->timeouts.connect));
    HINTERNET id = AddHandle(r);
    s->requests.push_back(r);
    // For asynchronous sessions the worker attaches the transfer, and the handle arrives with the
    // completion; this call returns null with ERROR_IO_PENDING.
    if (s->async) {
        r->op = Op::Open;
        Wake(*s);
        SetLastError(ERROR_IO_PENDING);
        return nullptr;
    }
    r->started = true;
    TakeMulti(*s, lock);
    if (curl_multi_add_handle(s->multi, e) != CURLM_OK) {
        s->requests.pop_back();
        DropHandle(id);
        FailWithInfo(ERROR_INTERNET_INTERNAL_ERROR, "The transfer could not start");
        return nullptr;
    }
    r->inMulti = true;
    // Waits for the final answer's headers, the end of the transfer, or a close.
    DriveSync(*s, *r, lock, [&] { return r->headersDone; });
    if (r->closed) {  // the session was closed meanwhile
        DropHandle(id);
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    // No headers, so the open fails. The error is saved, set again after the cleanup, and the
    // request leaves the list and the table.
    if (!r->headersDone) {
        ReportTransferError(*r);
        DWORD code = GetLastError();
        TakeMulti(*s, lock);
        Detach(*s, *r);
        s->requests.erase(std::remove(s->requests.begin(), s->requests.end(), r), s->requests.end());
        DropHandle(id);
        SetLastError(code);
        return nullptr;
    }
    SetLastError(0);
    return id;
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, DWORD* read) {
    if (!read) return Fail(ERROR_INVALID_PARAMETER);
    auto r = FindRequest(request);
    if (!r) return FALSE;
    // A zero-byte read without a buffer is allowed.
    if (!buffer && toRead) return Fail(ERROR_INVALID_PARAMETER);
    Session& s = *r->session;
    std::unique_lock<std::mutex> lock(s.mu);
    // A request allows one outstanding asynchronous operation at a time.
    if (r->op != Op::None) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    char* dst = static_cast<char*>(buffer);
    // Bytes already read ahead come first.
    size_t got = r->TakeSpill(dst, toRead);
    // The call waits only when those bytes fall short and more can come. Once the transfer is
    // done, a short count, or 0 at the end, is the answer.
    if (got < toRead && !r->done) {
        r->target = dst;
        r->targetCap = toRead;
        r->targetLen = got;
        if (s.async) {
            r->op = Op::Read;
            r->opOut = read;
            r->lastActivity = NowMs();  // the time-out counts from the request for bytes
            // The worker lifts the pause, since it is the thread running transfers.
            if (r->paused) r->wantUnpause = true;
            Wake(s);
            return Fail(ERROR_IO_PENDING);
        }
        // The multi handle is needed here, since Resume calls into curl, which may deliver data at
        // once.
        if (r->paused) TakeMulti(s, lock);
        Resume(*r);
        // A synchronous read waits for the whole count, not the first bytes; it returns when the
        // buffer is full, the transfer ends or the request closes.
        DriveSync(s, *r, lock, [&] { return r->targetLen == r->targetCap; });
        got = r->targetLen;
        // Later bytes go to the spill, not into a buffer the caller has back.
        r->target = nullptr;
        if (r->closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    } else if (s.async && r->paused && r->Buffered() <= r->spillCap / 2) {
        // Let the transfer go on once half the read-ahead is free, not after every read.
        r->wantUnpause = true;
        // Asks the worker to resume the paused transfer.
        Wake(s);
    }
    // Fails only when nothing was delivered. Example: toRead 4096 with 1000 bytes read ahead and a
    // failed transfer returns 1000, and the next call reports the error.
    if (got == 0 && toRead > 0 && r->done && r->result != CURLE_OK) {
        ReportTransferError(*r);
        *read = 0;
        return FALSE;
    }
    *read = static_cast<DWORD>(got);
    SetLastError(0);
    return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD /*flags*/, DWORD_PTR /*context*/) {
    if (!available) return Fail(ERROR_INVALID_PARAMETER);
    auto r = FindRequest(request);
    if (!r) return FALSE;
    Session& s = *r->session;
    std::unique_lock<std::mutex> lock(s.mu);
    if (r->op != Op::None) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // Waits only when nothing is buffered and the transfer goes on.
    if (r->Buffered() == 0 && !r->done) {
        if (s.async) {
            r->op = Op::Query;
            r->opOut = available;
            r->lastActivity = NowMs();
            if (r->paused) r->wantUnpause = true;
            Wake(s);
            return Fail(ERROR_IO_PENDING);
        }
        if (r->paused) TakeMulti(s, lock);
        Resume(*r);
        // Any buffered byte ends the wait; the count reported is the spill's size.
        DriveSync(s, *r, lock, [&] { return r->Buffered() > 0; });
        if (r->closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    }
    // A failure shows only after every buffered byte has been read.
    if (r->Buffered() == 0 && r->done && r->result != CURLE_OK) {
        ReportTransferError(*r);
        *available = 0;
        return FALSE;
    }
    *available = static_cast<DWORD>(std::min<size_t>(r->Buffered(), 0xFFFFFFFFu));
    SetLastError(0);
    return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* length, DWORD* index) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER);
    auto r = FindRequest(request);
    if (!r) return FALSE;
    std::string block;
    int status = 0;
    {
        // Copies the block and status under the lock, then works on the copies without it.
        std::lock_guard<std::mutex> g(r->session->mu);
        // Headers cannot be queried before the final answer's headers are in.
        if (!r->headersDone) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        block = r->headerBlock;
        status = r->status;
    }
    // The low bits pick the header and the high bits are modifiers, such as asking for a number.
    DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
    bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    // When given, index picks the nth header of that name, counting from 0.
    DWORD want = index ? *index : 0;
    std::string value;
    bool indexed = false;
    if (block.empty()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);  // an answer without headers (HTTP/0.9)
    size_t lineEnd = block.find("\r\n");
    std::string_view statusLine(block.data(), lineEnd == std::string::npos ? block.size() : lineEnd);
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        if (status <= 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        value = std::to_string(status);
        break;
    case HTTP_QUERY_VERSION:
        // Takes the text up to the first space: "HTTP/1.1" from "HTTP/1.1 200 OK".
        value.assign(statusLine.substr(0, statusLine.find(' ')));
        break;
    // Takes the text after the second space: "OK" here, while "Not Found" keeps its inner space.
    case HTTP_QUERY_STATUS_TEXT: {
        size_t a = statusLine.find(' ');
        size_t b = a == std::string_view::npos ? a : statusLine.find(' ', a + 1);
        if (b != std::string_view::npos) value.assign(statusLine.substr(b + 1));
        break;
    }
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        // Raw headers end with an empty line, so one more CR LF is added.
        value = block + "\r\n";
        break;
    case HTTP_QUERY_RAW_HEADERS: {
        value = block;
        // Each line ends with a NUL, and the NUL added below ends the list.
        for (size_t p; (p = value.find("\r\n")) != std::string::npos;) value.replace(p, 2, std::string(1, '\0'));
        std::wstring w = platform::Utf8ToWide(value);
        w.push_back(L'\0');
        return CopyWide(w, buffer, length);
    }
    case HTTP_QUERY_CUSTOM: {
        if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
        // For a custom query, the buffer holds the header name on entry and the value on return.
        std::string name = platform::WideToUtf8(static_cast<const wchar_t*>(buffer));
        if (!FindHeader(block, name, want, value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        indexed = true;
        break;
    }
    default: {
        const char* name = HeaderName(level);
        if (!name) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        if (!FindHeader(block, name, want, value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        indexed = true;
        break;
    }
    }
    BOOL ok;
    // Parsed as decimal from the start: a Content-Length of 1234 gives 1234, and a value that does
    // not start with a number fails.
    if (number) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        if (end == value.c_str()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        ok = CopyDword(static_cast<DWORD>(v), buffer, length);
    } else {
        ok = CopyWide(platform::Utf8ToWide(value), buffer, length);
    }
    // The index moves on only for lookups of a named header, so repeated calls walk through
    // headers of the same name.
    if (ok && indexed && index) ++*index;
    if (ok) SetLastError(0);
    return ok;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
    auto h = FindHandle(handle);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    // For either kind this is the session's lock, the one CheckOperation holds when it reads
    // callback.
    std::mutex& mu = h->kind == Kind::Session ? std::static_pointer_cast<Session>(h)->mu
                                               : std::static_pointer_cast<Request>(h)->session->mu;
    std::lock_guard<std::mutex> g(mu);
    INTERNET_STATUS_CALLBACK old = h->callback;
    h->callback = callback;
    // Returns the callback this one replaces.
    return old;
}

BOOL InternetGetLastResponseInfoW(DWORD* error, LPWSTR buffer, DWORD* length) {
    if (!error || !length) return Fail(ERROR_INVALID_PARAMETER);
    // This thread's last detail from FailWithInfo.
    const LastInfo& info = t_lastInfo;
    // Length counts characters. When too short it reports the count with the terminator; on
    // success it reports the count without it.
    if (!buffer || *length < info.text.size() + 1) {
        *length = static_cast<DWORD>(info.text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::wmemcpy(buffer, info.text.c_str(), info.text.size() + 1);
    *length = static_cast<DWORD>(info.text.size());
    *error = info.error;
    return TRUE;
}

// Only logs the call and reports success.
extern "C" BOOL InternetGoOnlineW(LPCWSTR url, HWND /*parent*/, DWORD /*flags*/) {
    LogCall("InternetGoOnlineW url=" + (url ? platform::WideToUtf8(url) : std::string()));
    return TRUE;
}

namespace platform {

// Looks up one of this file's entry points by name; unknown names and a null name give null.
void* GetWininetExport(const char* name) {
    if (!name) return nullptr;
    std::string_view n(name);
    if (n == "InternetGoOnlineW") {
        const char* env = std::getenv("LUMEO_WININET_NO_GOONLINE");
        // Hidden while the flag is set, or while the environment variable read above is non-empty
        // and does not start with 0.
        if (g_goOnlineHidden || (env && *env && *env != '0')) return nullptr;
        return reinterpret_cast<void*>(&InternetGoOnlineW);
    }
    // Built once, on the first lookup of any other name.
    static const std::map<std::string_view, void*> exports = {
        {"InternetOpenW", reinterpret_cast<void*>(&InternetOpenW)},
        {"InternetCloseHandle", reinterpret_cast<void*>(&InternetCloseHandle)},
        {"InternetSetOptionW", reinterpret_cast<void*>(&InternetSetOptionW)},
        {"InternetQueryOptionW", reinterpret_cast<void*>(&InternetQueryOptionW)},
        {"InternetOpenUrlW", reinterpret_cast<void*>(&InternetOpenUrlW)},
        {"InternetReadFile", reinterpret_cast<void*>(&InternetReadFile)},
        {"InternetQueryDataAvailable", reinterpret_cast<void*>(&InternetQueryDataAvailable)},
        {"HttpQueryInfoW", reinterpret_cast<void*>(&HttpQueryInfoW)},
        {"InternetSetStatusCallbackW", reinterpret_cast<void*>(&InternetSetStatusCallbackW)},
        {"InternetGetLastResponseInfoW", reinterpret_cast<void*>(&InternetGetLastResponseInfoW)},
    };
    auto it = exports.find(n);
    return it == exports.end() ? nullptr : it->second;
}

// Turns recording on or off. Lines already kept stay until taken.
void SetWininetCallLog(bool enabled) { Log().enabled = enabled; }

// Hands over every line recorded so far and leaves the log empty.
std::vector<std::string> TakeWininetCallLog() {
    CallLog& log = Log();
    std::lock_guard<std::mutex> g(log.mu);
    std::vector<std::string> out;
    out.swap(log.lines);
    return out;
}

// Only InternetGoOnlineW can be hidden; other names are ignored.
void SetWininetExportHidden(const char* name, bool hidden) {
    if (name && std::string_view(name) == "InternetGoOnlineW") g_goOnlineHidden = hidden;
}

}  // namespace platform
