// Serves the embedded bundle: the shared resolution rules pick the entry, which is decompressed anew for
// every request and handed to the web view without another copy; the answer carries only its content type and
// the page's origin as allowed reader.
#include "app_protocol.hpp"

#include <memory>
#include <type_traits>

#include "quillo/bundle/app_response.hpp"
#include "quillo/common/asset_paths.hpp"

namespace quillo {

namespace {

// The decompressed entry as the response body: a std::string, or an owned buffer with data/size.
template <class Body>
void take_body(host::SchemeResponse& response, Body&& body) {
  if constexpr (std::is_same_v<std::decay_t<Body>, std::string>) {
    response.set_body(std::move(body));
  } else {
    auto owned = std::make_shared<std::decay_t<Body>>(std::move(body));
    response.body = owned->view();
    response.body_owner = std::move(owned);
  }
}

}  // namespace

host::SchemeResponse serve_app_request(const bundle::AssetTable& assets, std::string_view target,
                                       std::string_view origin) {
  host::SchemeResponse response;
  std::optional<bundle::AppResponse> found = bundle::respond(assets, target);
  if (!found) {
    // Only an empty table (the development build) lacks "/index.html"; its pages come from elsewhere.
    response.status = 404;
    response.set_body("Introuvable");
    response.headers = asset_response_headers("text/plain", origin);
    return response;
  }
  response.headers = asset_response_headers(found->content_type, origin);
  take_body(response, std::move(found->body));
  return response;
}

}  // namespace quillo
