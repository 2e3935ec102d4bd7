/*
 * Opens libcurl on demand, fills a table of function pointers and keeps the library globally
 * initialised while one object owns it. The steps run in a fixed order: open, look up, initialise.
 * An early return destroys the partly built object, and release() then undoes just the steps that
 * were completed.
 */
#include "metadata/curl_library.h"

#include <dlfcn.h>

#include <utility>

namespace cinderwick {

namespace {

// The type is deduced from the table field, so the cast matches the header's declaration.
template <typename Function>
bool look_up(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

// Stops at the first missing symbol and leaves the later fields null, so the table is usable only
// on true.
bool look_up_all(void* handle, CurlApi& api) {
    return look_up(handle, "curl_global_init", api.global_init) &&
           look_up(handle, "curl_global_cleanup", api.global_cleanup) &&
           look_up(handle, "curl_easy_init", api.easy_init) && look_up(handle, "curl_easy_cleanup", api.easy_cleanup) &&
           look_up(handle, "curl_easy_setopt", api.easy_setopt) &&
           look_up(handle, "curl_easy_perform", api.easy_perform) &&
           look_up(handle, "curl_easy_strerror", api.easy_strerror) &&
           look_up(handle, "curl_slist_append", api.slist_append) &&
           look_up(handle, "curl_slist_free_all", api.slist_free_all) && look_up(handle, "curl_url", api.url) &&
           look_up(handle, "curl_url_cleanup", api.url_cleanup) && look_up(handle, "curl_url_set", api.url_set) &&
           look_up(handle, "curl_url_get", api.url_get) && look_up(handle, "curl_free", api.free);
}

}  // namespace

std::expected<CurlLibrary, std::string> CurlLibrary::load() {
    CurlLibrary library;
    // Never unmapped: the TLS library below libcurl registers exit handlers.
    library.handle_ = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library.handle_ == nullptr) {
        const char* reason = ::dlerror();
        return std::unexpected(reason != nullptr ? std::string(reason)
                                                 : std::string("libcurl.so.4 could not be loaded"));
    }
    if (!look_up_all(library.handle_, library.api_)) {
        return std::unexpected(std::string("libcurl.so.4 lacks a needed function"));
    }
    const CURLcode initialised = library.api_.global_init(CURL_GLOBAL_DEFAULT);
    // The text is copied before the return destroys the library; with the flag still false, no
    // global cleanup runs.
    if (initialised != CURLE_OK) return std::unexpected(std::string(library.api_.easy_strerror(initialised)));
    library.initialised_ = true;
    return library;
}

// The source keeps its pointers, but its null handle and cleared flag turn its release() into a
// no-op.
CurlLibrary::CurlLibrary(CurlLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      initialised_(std::exchange(other.initialised_, false)),
      api_(other.api_) {}

CurlLibrary& CurlLibrary::operator=(CurlLibrary&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        initialised_ = std::exchange(other.initialised_, false);
        api_ = other.api_;
    }
    return *this;
}

CurlLibrary::~CurlLibrary() { release(); }

// Cleanup calls into the library, so it must come before dlclose. Resetting both fields makes a
// second call harmless.
void CurlLibrary::release() {
    if (initialised_) api_.global_cleanup();
    if (handle_ != nullptr) ::dlclose(handle_);
    initialised_ = false;
    handle_ = nullptr;
}

}  // namespace cinderwick
