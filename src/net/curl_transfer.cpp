/*
 * Drives one easy handle through a private multi handle. It polls in one-second slices and wakes
 * early when a stop is requested.
 */
#include "net/curl_transfer.h"

#include <memory>
#include <string>

namespace glyphwick::net {

Result<CURLcode> Perform(std::stop_token stop, CURL* easy, std::string_view cancelled, std::string_view refused) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return Fail(std::string(refused));
    CURLM* m = multi.get();
    struct Detach {
        CURLM* multi;
        CURL* easy;
        // Runs on every return, including the failing ones. It is declared after multi, so it
        // detaches the easy handle before the multi handle is cleaned up.
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{m, easy};
    // Wakes a blocked curl_multi_poll so the loop reaches its stop check without waiting out the
    // second.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

    for (int running = 1; running != 0;) {
        if (stop.stop_requested())
            return Fail(std::string(cancelled));
        if (CURLMcode code = curl_multi_perform(m, &running); code != CURLM_OK)
            return Fail(curl_multi_strerror(code));
        if (running != 0)
            if (CURLMcode code = curl_multi_poll(m, nullptr, 0, 1000, nullptr); code != CURLM_OK)
                return Fail(curl_multi_strerror(code));
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    // If several done messages arrive, the last one wins. With none, the answer stays CURLE_OK.
    while (CURLMsg* message = curl_multi_info_read(m, &left))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    return result;
}

}  // namespace glyphwick::net
