// Connecting the server engine: the connection string with the engine's
// defaults, the schema it works in, and the string as messages may show it
// (no password).
#include <libpq-fe.h>
#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "engine/server/server_engine_state.h"
#include "engine/server/server_shape.h"

namespace qw::engine {
namespace {

// Connection settings the engine gives unless the connection string (or, for
// connect_timeout, the environment) does: a dead peer or network is noticed
// within about half a minute instead of hanging.
struct Default {
  const char* keyword;
  const char* value;
  const char* environment;  // libpq's variable for it, if any
};
constexpr Default kDefaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "15", nullptr},
    {"keepalives_interval", "5", nullptr},
    {"keepalives_count", "3", nullptr},
    {"tcp_user_timeout", "30000", nullptr},
    {"fallback_application_name", "quillwork", nullptr},
};

void Quiet(void*, const char*) {}

// How long the server may keep silent before `giveUp` is asked, and then
// how often.
constexpr int kAskEveryMs = 50;

// A byte range of a connection string as written.
struct Place {
  std::size_t at;
  std::size_t length;
};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The text of a URI's percent-encoded part; "" when an escape is not one.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return {};
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// The length of a URI's scheme and "://"; 0 for the keyword form.
std::size_t UriPrefix(std::string_view conninfo) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (conninfo.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

// A URI's user-info as libpq reads it: up to the first "@" when no "/"
// comes before it.
std::optional<Place> UserInfoAsRead(std::string_view conninfo, std::size_t prefix) {
  const std::size_t designator = conninfo.find_first_of("@/", prefix);
  if (designator == std::string_view::npos || conninfo[designator] != '@') return std::nullopt;
  return Place{prefix, designator - prefix};
}

// A URI's user-info as its writer may have meant it: a password may hold
// "/", "?" or "@" unencoded, so it runs to the last "@" of the string.
// Nothing when it holds no ":", so no password.
std::optional<Place> UserInfoAsMeant(std::string_view conninfo, std::size_t prefix) {
  const std::size_t last = conninfo.rfind('@');
  if (last == std::string_view::npos || last < prefix) return std::nullopt;
  if (conninfo.substr(prefix, last - prefix).find(':') == std::string_view::npos) return std::nullopt;
  return Place{prefix, last - prefix};
}

// Where the password's values stand in `conninfo` as written (inside the
// quotes of a quoted value; percent-encoded in a URI), read by libpq's
// rules: the "password" settings of the keyword form; a URI's password
// between "user:" and "@", and its password query parameters. A URI's
// whole user-info as meant besides, user name and all. Nothing when it
// carries none.
std::vector<Place> PasswordPlaces(std::string_view conninfo) {
  std::vector<Place> out;
  const std::size_t prefix = UriPrefix(conninfo);
  if (prefix == 0) {
    std::size_t i = 0;
    while (i < conninfo.size()) {
      while (i < conninfo.size() && IsBlank(conninfo[i])) ++i;
      if (i == conninfo.size()) break;
      const std::size_t name = i;
      while (i < conninfo.size() && conninfo[i] != '=' && !IsBlank(conninfo[i])) ++i;
      const std::string_view keyword = conninfo.substr(name, i - name);
      while (i < conninfo.size() && IsBlank(conninfo[i])) ++i;
      if (i == conninfo.size() || conninfo[i] != '=') break;  // unreadable: the caller finds it so
      ++i;
      while (i < conninfo.size() && IsBlank(conninfo[i])) ++i;
      const bool quoted = i < conninfo.size() && conninfo[i] == '\'';
      if (quoted) ++i;
      const std::size_t value = i;
      while (i < conninfo.size() && (quoted ? conninfo[i] != '\'' : !IsBlank(conninfo[i]))) {
        i += conninfo[i] == '\\' ? 2 : 1;
      }
      i = std::min(i, conninfo.size());
      if (keyword == "password") out.push_back({value, i - value});
      if (quoted && i < conninfo.size()) ++i;  // the closing quote
    }
    return out;
  }
  if (const std::optional<Place> meant = UserInfoAsMeant(conninfo, prefix)) out.push_back(*meant);
  std::size_t host = prefix;
  if (const std::optional<Place> read = UserInfoAsRead(conninfo, prefix)) {
    const std::size_t designator = read->at + read->length;
    const std::size_t colon = conninfo.find(':', prefix);
    if (colon < designator) out.push_back({colon + 1, designator - colon - 1});
    host = designator + 1;
  }
  const std::size_t query = conninfo.find('?', host);
  if (query == std::string_view::npos) return out;
  for (std::size_t i = query + 1; i <= conninfo.size();) {
    std::size_t end = conninfo.find('&', i);
    if (end == std::string_view::npos) end = conninfo.size();
    const std::size_t equals = conninfo.find('=', i);
    if (equals < end && Decoded(conninfo.substr(i, equals - i)) == "password") {
      out.push_back({equals + 1, end - equals - 1});
    }
    i = end + 1;
  }
  return out;
}

bool Readable(const char* conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo, &error);
  if (error != nullptr) PQfreemem(error);  // it may quote the password
  if (options == nullptr) return false;
  PQconninfoFree(options);
  return true;
}

// `text` where it quotes `conninfo` whole, with the password hidden there.
std::string Hidden(std::string text, const std::string& conninfo) {
  if (conninfo.empty()) return text;
  std::string hidden = conninfo;
  ServerEngine::HidePassword(hidden.data());
  if (hidden == conninfo) return text;
  for (std::size_t at = text.find(conninfo); at != std::string::npos; at = text.find(conninfo, at + hidden.size())) {
    text.replace(at, conninfo.size(), hidden);
  }
  return text;
}

// libpq's text on one line: its line breaks and indents as single blanks,
// none at the end.
std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

struct ConnectionFree {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFree>;

// The connect_timeout libpq keeps to in its own wait, in seconds: 0 waits
// without end. False when the setting (then in `text`) is not a number.
bool ConnectTimeout(PGconn* conn, int& seconds, std::string& text) {
  seconds = 0;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return true;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) text = o->val;
  }
  PQconninfoFree(options);
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end) return true;
  char* rest = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str() + begin, &rest, 10);
  if (errno != 0 || rest != text.c_str() + end) return false;
  // As libpq: under two seconds could end the wait before it began.
  seconds = value <= 0 ? 0 : static_cast<int>(std::clamp(value, 2L, 86400L * 365));
  return true;
}

// Takes the connection started on `conn` through libpq's steps, waiting
// for its socket meanwhile. Answers why it failed; "" connected.
std::string Complete(PGconn* conn, const std::function<bool()>& giveUp, bool& gaveUp) {
  int timeout = 0;
  std::string setting;
  if (!ConnectTimeout(conn, timeout, setting)) {
    return "invalid integer value \"" + setting + "\" for connection option \"connect_timeout\"";
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};
  std::string server;  // host and port of the attempt the deadline is for
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (state == PGRES_POLLING_OK) return {};
    if (state == PGRES_POLLING_FAILED) return OneLine(PQerrorMessage(conn));
    const char* h = PQhost(conn);
    const char* p = PQport(conn);
    const std::string now = std::string(h ? h : "") + '\n' + (p ? p : "");
    if (timeout > 0 && now != server) {
      server = now;
      deadline = Clock::now() + std::chrono::seconds(timeout);
    }
    const int socket = PQsocket(conn);
    pollfd wait{socket, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = socket < 0 ? 1 : ::poll(&wait, 1, kAskEveryMs);
    if (ready < 0 && errno != EINTR) return std::string("cannot wait for the server: ") + std::strerror(errno);
    if (ready > 0) {
      state = PQconnectPoll(conn);
      continue;
    }
    if (giveUp && giveUp()) {
      gaveUp = true;
      return "given up";
    }
    if (timeout > 0 && Clock::now() >= deadline) {
      const std::string so_far = OneLine(PQerrorMessage(conn));
      return so_far + (so_far.empty() ? "" : " ") + "timeout expired (connect_timeout " +
             std::to_string(timeout) + " s)";
    }
  }
}

// libpq reads a URI's user-info otherwise than its writer may have meant
// it: then pieces of a password would be taken for a host, a port or a
// database, sent to the network and quoted by libpq's messages.
bool UserInfoMisread(std::string_view conninfo) {
  const std::size_t prefix = UriPrefix(conninfo);
  if (prefix == 0) return false;
  const std::optional<Place> meant = UserInfoAsMeant(conninfo, prefix);
  if (!meant) return false;
  const std::optional<Place> read = UserInfoAsRead(conninfo, prefix);
  return !read || read->length != meant->length;
}

}  // namespace

void ServerEngine::HidePassword(char* conninfo) {
  if (conninfo == nullptr) return;
  const std::string_view text(conninfo);
  if (!Readable(conninfo)) {
    std::fill_n(conninfo, text.size(), '*');
    return;
  }
  for (const Place& place : PasswordPlaces(text)) std::fill_n(conninfo + place.at, place.length, '*');
}

void ServerEngine::HoldPassword() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::string ServerEngine::MaskedConninfo(const std::string& conninfo) {
  if (UserInfoMisread(conninfo)) return {};
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return {};
  std::string out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    if (std::strcmp(o->keyword, "password") == 0) {
      out += "********";
      continue;
    }
    std::string value = o->val;
    const bool plain = !value.empty() && value.find_first_of(" '\\") == std::string::npos;
    if (plain) {
      out += value;
      continue;
    }
    out += '\'';
    for (char c : value) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  PQconninfoFree(options);
  return out;
}

ServerEngine::Connected ServerEngine::Connect(const std::string& conninfo, const std::function<bool()>& giveUp) {
  // Before libpq reads a password from anywhere.
  HoldPassword();
  Connected out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);  // it may quote the password
  if (options == nullptr) {
    out.message = "the server's connection string cannot be read";
    return out;
  }
  if (UserInfoMisread(conninfo)) {
    PQconninfoFree(options);
    out.message = "the server's connection string cannot be read for sure: a URI must have \"/\", \"?\" "
                  "and \"@\" percent-encoded (%2F, %3F, %40) in its user name and password, and an \"@\" "
                  "after them";
    return out;
  }
  std::set<std::string> given;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    given.insert(o->keyword);
  }
  PQconninfoFree(options);

  // Defaults first: the connection string's own settings override them;
  // the encoding last, since the engine's names are passed as UTF-8 bytes.
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const Default& d : kDefaults) {
    if (given.count(d.keyword)) continue;
    if (d.environment != nullptr && std::getenv(d.environment) != nullptr) continue;
    keywords.push_back(d.keyword);
    values.push_back(d.value);
  }
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  Connection conn(PQconnectStartParams(keywords.data(), values.data(), 1));
  if (conn == nullptr) {
    out.message = "cannot start a server connection";
    return out;
  }
  bool gaveUp = false;
  const std::string failure = PQstatus(conn.get()) == CONNECTION_BAD ? OneLine(PQerrorMessage(conn.get()))
                                                                     : Complete(conn.get(), giveUp, gaveUp);
  if (gaveUp) {
    out.status = status::kInterrupted;
    out.message = failure;
    return out;
  }
  if (!failure.empty()) {
    out.message = Hidden(failure, conninfo);
    if (PQconnectionNeedsPassword(conn.get())) {
      out.message = "the server asks for a password and none is given "
                    "(~/.pgpass or PGPASSWORD): " + out.message;
    }
    return out;
  }
  PQsetNoticeProcessor(conn.get(), &Quiet, nullptr);

  std::unique_ptr<ServerEngine> engine(new ServerEngine());
  engine->state_ = std::make_unique<State>(conn.release());
  State& s = *engine->state_;
  Result r = s.session.Exec("SET lock_timeout = " + std::to_string(s.busyTimeoutMs) +
                            "; SELECT s.name, n.oid FROM (SELECT pg_catalog.current_schema() AS name) s "
                            "LEFT JOIN pg_catalog.pg_namespace n ON n.nspname OPERATOR(pg_catalog.=) s.name");
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) {
    s.session.Failure(r.get());
    out.message = OneLine(s.session.message());
    return out;
  }
  if (PQgetisnull(r.get(), 0, 0) || PQgetisnull(r.get(), 0, 1)) {
    out.message = "the session has no current schema: no schema on its search "
                  "path exists (make one, or name one with "
                  "options=-csearch_path=NAME)";
    return out;
  }
  s.schemaName = PQgetvalue(r.get(), 0, 0);
  s.schemaOid = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 1), nullptr, 10));
  s.owner = TrustedOwnerText(s.schemaOid);
  // The schema's owner is the one role the engine trusts: a session that may
  // act as it (a superuser, a member) runs as it, so that nothing the owner
  // allowed in the schema runs with more rights than the owner's; and a
  // schema where others may create is refused, as they could plant there.
  s.schema = s.session.Quote(s.schemaName);
  s.catalog = Qualified(s.schema, s.session.Quote(kCatalogTable));
  r = s.session.Exec(std::string(kSessionSettings) + "; PREPARE qw_catalog_guard AS " +
                     GuardText({s.SchemaSound(), s.CatalogSound()}) + "; SELECT o.rolname, o.oid" + ServerOperator("=") +
                     "(SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname" + ServerOperator("=") +
                     "CURRENT_USER), pg_catalog.pg_has_role(SESSION_USER, o.oid, 'MEMBER'), " +
                     SchemaGrantsText(s.schemaOid) + " FROM pg_catalog.pg_roles o WHERE o.oid" +
                     ServerOperator("=") + s.owner);
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) {
    s.session.Failure(r.get());
    out.message = PQntuples(r.get()) == 1 ? OneLine(s.session.message())
                                          : "the owner of the schema " + s.schemaName + " cannot be found";
    return out;
  }
  if (!PQgetisnull(r.get(), 0, 3)) {
    out.message = "other roles may create in the schema " + s.schemaName +
                  ", where they could plant what the program would run: " + PQgetvalue(r.get(), 0, 3);
    return out;
  }
  if (*PQgetvalue(r.get(), 0, 1) != 't' && *PQgetvalue(r.get(), 0, 2) == 't') {
    const std::string owner = s.session.Quote(PQgetvalue(r.get(), 0, 0));
    r = s.session.Exec("SET ROLE " + owner);
    if (!Succeeded(r.get())) {
      s.session.Failure(r.get());
      out.message = "cannot act as the schema's owner " + owner + ": " + OneLine(s.session.message());
      return out;
    }
  }
  s.conninfo = conninfo;
  out.engine = std::move(engine);
  out.status = status::kOk;
  return out;
}

}  // namespace qw::engine
