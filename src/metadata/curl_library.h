// libcurl, opened at run time.
//
// The executable does not link libcurl: starting it costs about 13 ms per
// process, and most requests never download anything. The headers are used
// for types and constants only; every function is looked up with dlsym.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace cinderwick {

// The libcurl functions the artwork download uses.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_free) free = nullptr;
};

// One loaded and globally initialised libcurl. Move-only; the last owner
// releases its global initialisation. Not thread-safe to create or destroy
// (libcurl's global initialisation is not).
class CurlLibrary {
public:
    // Opens "libcurl.so.4". Fails with the loader's or libcurl's description.
    [[nodiscard]] static std::expected<CurlLibrary, std::string> load();

    CurlLibrary(CurlLibrary&& other) noexcept;
    CurlLibrary& operator=(CurlLibrary&& other) noexcept;
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
    ~CurlLibrary();

    const CurlApi& api() const { return api_; }

private:
    CurlLibrary() = default;
    void release();

    void* handle_ = nullptr;
    bool initialised_ = false;
    CurlApi api_;
};

}  // namespace cinderwick
