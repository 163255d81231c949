// libcurl, loaded when the first request is made rather than when the program starts:
// it and the thirty libraries it needs cost a process about 10 ms of dynamic loading,
// which the state report, which makes no request, never needs. These functions stand in
// for libcurl's own under the same names and hand each call to the library.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) free = nullptr;
};

template <class F>
bool take(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(library, name));
  return into != nullptr;
}

// The library's functions, or none when it cannot be loaded: every call then fails as
// a request that cannot be made.
const Curl* curl() {
  static const Curl* loaded = []() -> const Curl* {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Curl c;
    const bool all =
        take(library, "curl_global_init", c.global_init) && take(library, "curl_easy_init", c.easy_init) &&
        take(library, "curl_easy_cleanup", c.easy_cleanup) &&
        take(library, "curl_easy_setopt", c.easy_setopt) &&
        take(library, "curl_easy_getinfo", c.easy_getinfo) &&
        take(library, "curl_multi_init", c.multi_init) &&
        take(library, "curl_multi_cleanup", c.multi_cleanup) &&
        take(library, "curl_multi_add_handle", c.multi_add_handle) &&
        take(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
        take(library, "curl_multi_perform", c.multi_perform) &&
        take(library, "curl_multi_poll", c.multi_poll) &&
        take(library, "curl_multi_info_read", c.multi_info_read) &&
        take(library, "curl_slist_append", c.slist_append) &&
        take(library, "curl_slist_free_all", c.slist_free_all) &&
        take(library, "curl_share_init", c.share_init) &&
        take(library, "curl_share_setopt", c.share_setopt) && take(library, "curl_url", c.url) &&
        take(library, "curl_url_cleanup", c.url_cleanup) && take(library, "curl_url_set", c.url_set) &&
        take(library, "curl_url_get", c.url_get) && take(library, "curl_free", c.free);
    return all ? &c : nullptr;
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* c = curl();
  return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Curl* c = curl();
  return c ? c->easy_init() : nullptr;
}

// Only handles made by the library reach these: without it there are none.
void curl_easy_cleanup(CURL* easy) { curl()->easy_cleanup(easy); }

// One argument follows the option; its type is told by the option's range, as libcurl
// itself reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const Curl& c = *curl();
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = c.easy_setopt(easy, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = c.easy_setopt(easy, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = c.easy_setopt(easy, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = c.easy_setopt(easy, option, va_arg(ap, curl_off_t));
  } else {
    code = c.easy_setopt(easy, option, va_arg(ap, void*));
  }
  va_end(ap);
  return code;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return curl()->easy_getinfo(easy, info, out);
}

CURLM* curl_multi_init(void) {
  const Curl* c = curl();
  return c ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return curl()->multi_cleanup(multi); }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return curl()->multi_add_handle(multi, easy); }

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return curl()->multi_remove_handle(multi, easy);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) { return curl()->multi_perform(multi, running); }

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ret) {
  return curl()->multi_poll(multi, extra, count, timeout_ms, ret);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) { return curl()->multi_info_read(multi, queued); }

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const Curl* c = curl();
  return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (list != nullptr) curl()->slist_free_all(list);
}

CURLSH* curl_share_init(void) {
  const Curl* c = curl();
  return c ? c->share_init() : nullptr;
}

// The lock and unlock functions, the user data pointer, or a kind of data to share.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const Curl& c = *curl();
  CURLSHcode code;
  if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC) {
    code = c.share_setopt(share, option, va_arg(ap, void (*)()));
  } else if (option == CURLSHOPT_USERDATA) {
    code = c.share_setopt(share, option, va_arg(ap, void*));
  } else {
    code = c.share_setopt(share, option, va_arg(ap, int));
  }
  va_end(ap);
  return code;
}

CURLU* curl_url(void) {
  const Curl* c = curl();
  return c ? c->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (url != nullptr) curl()->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  return curl()->url_set(url, what, part, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  return curl()->url_get(url, what, part, flags);
}

void curl_free(void* p) {
  if (p != nullptr) curl()->free(p);
}

}  // extern "C"
