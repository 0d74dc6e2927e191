// The request headers that make an answer conditional or change its form: If-None-Match,
// If-Match and Accept-Encoding, read as RFC 9110 has them. Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "http/message.h"
#include "store/store.h"

namespace vetrio::service {

// True when the If-None-Match value `header` names `etag` (a quoted tag), in a list or as "*".
// Weak tags (W/"...") compare as their strong form, as the header's weak comparison has it.
bool NoneMatchHas(std::string_view header, std::string_view etag);

// The item versions an If-Match header accepts: nullopt when the request has none or it is
// "*" (any item that exists); else the versions of the tags of the form "N", which may be
// none at all (no tag names a version: nothing matches). Weak tags never match.
ExpectedVersions IfMatchVersions(const HttpRequest& request);

// True when the request's Accept-Encoding takes gzip: listed as gzip (or x-gzip) with a
// quality above zero, or covered by "*" with one when gzip itself is not listed.
bool AcceptsGzip(const HttpRequest& request);

}  // namespace vetrio::service
