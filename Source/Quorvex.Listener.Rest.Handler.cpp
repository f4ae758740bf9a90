// The answer to one request, apart from any socket: routing, parameters, headers and status codes.
#include <charconv>
#include <exception>

#include <boost/url/authority_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/pct_string_view.hpp>

#include "Quorvex.Listener.Rest.h"
#include "Quorvex.TestResult.h"
#include "System/SysUtils.h"

namespace Quorvex {

namespace {

constexpr std::string_view JsonContentType = "application/json; charset=UTF-8";
constexpr std::string_view TextContentType = "text/plain; charset=UTF-8";

bool IsHex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a path or query may hold unescaped. Everything else gives false and gets escaped by
// Normalized: "%", "#", space, quotes, backslash, brackets, control characters and bytes above
// 127.
bool IsUrlChar(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
  case '-': // unreserved
  case '.':
  case '_':
  case '~':
  case '!': // sub-delims
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case ':': // allowed in paths and queries
  case '@':
  case '/':
  case '?':
    return true;
  default:
    return false;
  }
}

// Clients write paths and parameters more loosely than a URL allows (a raw backslash in a file name, a lone
// "%"): whatever a URL cannot hold is escaped first, so that decoding gives back exactly the bytes that were sent.
std::string Normalized(std::string_view s) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A "%" counts as an escape only when two hex digits follow; the size test keeps both
    // look-aheads inside s. "%41" is copied whole, while "100%" becomes "100%25" and "%zz" becomes
    // "%25zz".
    if (c == '%' && s.size() - i > 2 && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if (c != '%' && IsUrlChar(c)) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte above 127 would be negative and index before Digits, hence
      // the unsigned copy. A backslash (0x5C) gives digits 5 and 12, so "%5C".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(Digits[b >> 4]);
      out.push_back(Digits[b & 15]);
    }
  }
  return out;
}

// A "+" in a path stays a plus sign, unlike in parameters. Normalized leaves only well-formed
// escapes, so value() has no parse error to throw on.
std::string DecodedPath(std::string_view rawPath) {
  const std::string normalized = Normalized(rawPath);
  boost::urls::encoding_opts opt;
  opt.space_as_plus = false;
  return boost::urls::make_pct_string_view(normalized).value().decode(opt);
}

// Adds the pairs of raw behind those already in params. Here "+" stands for a space, as in form
// encoding: "a=1+2" gives "1 2", and a literal plus must arrive as "%2B".
void AppendParams(std::string_view raw, TRequestParams &params) {
  if (raw.empty())
    return;
  const std::string normalized = Normalized(raw);
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  for (const boost::urls::param &p : boost::urls::params_view(normalized, opt)) {
    // "=x" also has an empty name but does have a value, so it is kept.
    if (p.key.empty() && !p.has_value)
      continue; // "a&&b", a trailing "&"
    params.emplace_back(p.key, p.value);
  }
}

// The target split into its path and query; an absolute-form target ("http://host:port/path?query") gives the
// path and query after its authority.
void SplitTarget(std::string_view target, std::string_view &path, std::string_view &query) {
  if (!target.starts_with('/')) {
    const std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && scheme > 0) {
      const std::size_t rest = target.find_first_of("/?", scheme + 3);
      target = rest == std::string_view::npos ? std::string_view{} : target.substr(rest);
    }
  }
  // Only the first "?" separates; later ones belong to the query. Both views point into the
  // caller's target and must not outlive it.
  const std::size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

// Replaces a header of the same name, ignoring case, so that Fail can turn an already set JSON
// content type into plain text without sending two.
void SetHeader(TRestResponse &r, std::string_view name, std::string_view value) {
  for (auto &[n, v] : r.Headers)
    if (System::SameText(n, name)) {
      v = value;
      return;
    }
  r.Headers.emplace_back(name, value);
}

std::string JsonBool(bool b) { return b ? "true" : "false"; }

// GET, POST and HEAD.
void HandleCommandGet(const TRestRequest &request, std::string_view endpoint, IRestEndpoints &endpoints,
                      TRestResponse &r) {
  using System::SameText;
  // Method names are compared with case, endpoint names without. HEAD matches neither branch, so
  // its response stays as it was created and no endpoint is called.
  if (request.Method == "GET") {
    SetHeader(r, "Content-Type", JsonContentType);
    SetHeader(r, "Access-Control-Allow-Origin", "*");
    r.Status = 200;
    if (SameText(endpoint, "tests")) {
      // This call and GetOptions block the connection's thread until the main loop has answered;
      // when it cannot, they throw EListenerUnavailable, which HandleRequest turns into 503.
      r.Body = "{\"SelectedTests\":" + StringsToJson(endpoints.GetSelectedTests()) + "}";
    } else if (SameText(endpoint, "options")) {
      // Asked once and kept: the window resets ExecuteTests after answering, so a second call for
      // the other field could return different options.
      const TRunOptions options = endpoints.GetOptions();
      r.Body = "{\"ExecuteTests\":" + JsonBool(options.ExecuteTests) +
               ", \"ShowProgress\":" + JsonBool(options.ShowProgress) + "}";
    } else {
      r.Status = 404;
    }
  } else if (request.Method == "POST") {
    SetHeader(r, "Access-Control-Allow-Origin", "*");
    if (SameText(endpoint, "tests/results")) {
      // A form-encoded body is consumed as parameters, which leaves no results to read.
      if (IsFormEncoded(request.ContentType))
        throw std::runtime_error("tests/results: the results must be posted as a JSON body, not as a "
                                 "form-encoded one");
      // The body is parsed on this thread before anything is queued, so a malformed array throws
      // here and the client gets a 500 with the reason. The call may also wait for room in the
      // backlog, which delays the answer.
      endpoints.PostResult(request.Body);
    } else if (SameText(endpoint, "tests/started")) {
      // A missing or unreadable total is reported as 0 rather than refused.
      endpoints.PostTestsStarted(ParamInt(RequestParams(request), "totalcount", 0));
    } else if (SameText(endpoint, "tests/finished")) {
      endpoints.PostTestsFinished();
    } else if (SameText(endpoint, "openfile")) {
      endpoints.PostOpenFile(RequestParams(request));
    } else {
      r.Status = 404;
    }
  }
}

// DELETE, OPTIONS and every other method.
void HandleCommandOther(const TRestRequest &request, std::string_view endpoint, IRestEndpoints &endpoints,
                        TRestResponse &r) {
  // The clear goes through the same queue as the results, so it does not overtake results posted
  // before it on the same connection.
  if (request.Method == "DELETE") {
    if (endpoint == "tests")
      endpoints.PostClear();
  } else if (request.Method == "OPTIONS") {
    // Browsers send this preflight request before certain cross-origin calls, such as a POST with
    // a JSON body. It is answered alike for every endpoint, without calling any.
    SetHeader(r, "Access-Control-Allow-Origin", "*");
    SetHeader(r, "Access-Control-Allow-Methods", "*");
    SetHeader(r, "Access-Control-Allow-Headers", "*");
  }
}

// Overwrites status, content type and body but keeps other headers already set, so a cross-origin
// page can still read the message of a failed call.
void Fail(TRestResponse &r, unsigned status, std::string message) {
  r.Status = status;
  SetHeader(r, "Content-Type", TextContentType);
  r.Body = std::move(message);
}

} // namespace

bool TAllowedHosts::Allows(std::string_view hostHeader) const {
  // HTTP/1.0 clients may send no Host header at all; they are let in.
  if (hostHeader.empty())
    return true;
  // Splits off an optional port, which plays no part in the decision: "localhost:8080" is judged
  // as "localhost". Anything with a user part, such as "user@localhost", is refused.
  const auto authority = boost::urls::parse_authority(hostHeader);
  if (!authority || authority->has_userinfo())
    return false;
  // A literal address is accepted whatever its value, because rebinding depends on a DNS name;
  // only names go on to the comparison below.
  switch (authority->host_type()) {
  case boost::urls::host_type::ipv4:
  case boost::urls::host_type::ipv6:
    return true;
  case boost::urls::host_type::name:
    break;
  default:
    return false;
  }
  // Encoded as sent: a name written with escapes is no name of ours.
  const std::string_view name(authority->encoded_host().data(), authority->encoded_host().size());
  using System::SameText;
  // The computer's name with its own domain only: with any domain, a page on "<name>.attacker.example" whose
  // name the attacker points at this computer would be let in.
  for (const std::string_view allowed : {std::string_view("localhost"), std::string_view(FHostName),
                                         std::string_view(FComputerName), std::string_view(FComputerFullName)})
    if (!allowed.empty() && SameText(name, allowed))
      return true;
  return false;
}

bool IsFormEncoded(std::string_view contentType) {
  // Parameters after the semicolon are ignored, so "application/x-www-form-urlencoded;
  // charset=UTF-8" matches. Without a semicolon, substr takes the whole value.
  const std::size_t semicolon = contentType.find(';');
  return System::SameText(System::Trim(contentType.substr(0, semicolon)), "application/x-www-form-urlencoded");
}

TRequestParams RequestParams(const TRestRequest &request) {
  std::string_view path, query;
  SplitTarget(request.Target, path, query);
  TRequestParams params;
  // The query goes in first, and ParamValue returns the first match, so a query parameter wins
  // over one of the same name in the form body.
  AppendParams(query, params);
  if (IsFormEncoded(request.ContentType))
    AppendParams(request.Body, params);
  return params;
}

TRestResponse HandleRequest(const TRestRequest &request, IRestEndpoints &endpoints, const TAllowedHosts &hosts) {
  TRestResponse r;
  // Checked before the target is even looked at, so a refused request has no effect on the window
  // or the queue.
  if (!hosts.Allows(request.Host)) {
    // Limits how much of the client's own text is echoed back; a longer host is cut and marked
    // with "...".
    constexpr std::size_t Shown = 100;
    Fail(r, 403,
         "Host \"" + request.Host.substr(0, Shown) + (request.Host.size() > Shown ? "...\"" : "\"") +
             " refused: Quorvex answers only requests addressed to an IP address, localhost, this computer's name or "
             "the host name set in its options, so that a web page cannot reach it under a name of its own "
             "(DNS rebinding)");
    return r;
  }
  try {
    std::string_view rawPath, query;
    SplitTarget(request.Target, rawPath, query);
    const std::string path = DecodedPath(rawPath);
    // Covers targets such as "*" and an absolute URL without a path: the response goes back as
    // created, with no endpoint called.
    if (path.empty() || path.front() != '/')
      return r;
    // A view into path, which must stay alive until the handler returns. Decoding came first, so
    // "/tests%2Fresults" reaches the same endpoint as "/tests/results".
    const std::string_view endpoint = std::string_view(path).substr(1);
    if (request.Method == "GET" || request.Method == "POST" || request.Method == "HEAD")
      HandleCommandGet(request, endpoint, endpoints, r);
    else
      HandleCommandOther(request, endpoint, endpoints, r);
  } catch (const EListenerUnavailable &e) {
    // EListenerUnavailable is itself a std::exception, so its handler has to stand before the
    // general one or it would be answered 500. The response starts afresh here, dropping the
    // headers set so far.
    r = {};
    Fail(r, 503, e.what());
  } catch (const std::exception &e) {
    Fail(r, 500, e.what());
  } catch (...) {
    Fail(r, 500, "Unknown error while handling " + request.Method + " " + request.Target);
  }
  return r;
}

} // namespace Quorvex
