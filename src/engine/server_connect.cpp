// Connecting the server engine: the connection string with the engine's
// defaults, the schema it works in, and the string as messages may show it
// (no password).
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/server_engine_state.h"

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

// The password of a URI as written (percent-encoded) between "user:" and
// "@"; "" when there is none.
std::string RawUriPassword(const std::string& conninfo) {
  const std::size_t scheme = conninfo.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t start = scheme + 3;
  const std::size_t at = conninfo.find('@', start);
  if (at == std::string::npos) return {};
  const std::size_t end = conninfo.find_first_of("/?", start);
  if (end != std::string::npos && end < at) return {};
  const std::size_t colon = conninfo.find(':', start);
  if (colon == std::string::npos || colon > at) return {};
  return conninfo.substr(colon + 1, at - colon - 1);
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

void Wipe(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

std::string ServerEngine::MaskedConninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return {};
  std::string out;
  std::string password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && std::strcmp(o->keyword, "password") == 0) password = o->val;
  }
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
  // Also where another setting carries the same text.
  out = MaskSecret(std::move(out), password);
  Wipe(password);
  return out;
}

ServerEngine::Connected ServerEngine::Connect(const std::string& conninfo) {
  Connected out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) PQfreemem(error);  // it may quote the password
  if (options == nullptr) {
    out.message = "the server's connection string cannot be read";
    return out;
  }
  std::set<std::string> given;
  std::string password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    given.insert(o->keyword);
    if (std::strcmp(o->keyword, "password") == 0) password = o->val;
  }
  PQconninfoFree(options);
  std::string rawPassword = RawUriPassword(conninfo);
  auto mask = [&](std::string text) {
    return MaskSecret(MaskSecret(std::move(text), password), rawPassword);
  };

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

  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn == nullptr) {
    out.message = "cannot start a server connection";
    Wipe(password);
    Wipe(rawPassword);
    return out;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    const char* session = PQpass(conn);
    out.message = OneLine(MaskSecret(mask(PQerrorMessage(conn)), session ? session : ""));
    if (PQconnectionNeedsPassword(conn)) {
      out.message = "the server asks for a password and none is given "
                    "(~/.pgpass or PGPASSWORD): " + out.message;
    }
    PQfinish(conn);
    Wipe(password);
    Wipe(rawPassword);
    return out;
  }
  Wipe(password);
  Wipe(rawPassword);
  PQsetNoticeProcessor(conn, &Quiet, nullptr);

  std::unique_ptr<ServerEngine> engine(new ServerEngine());
  engine->state_ = std::make_unique<State>(conn);
  State& s = *engine->state_;
  Result r = s.session.Exec("SET lock_timeout = " + std::to_string(s.busyTimeoutMs) +
                            "; SELECT pg_catalog.current_schema()");
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) {
    s.session.Failure(r.get());
    out.message = s.session.message();
    return out;
  }
  if (PQgetisnull(r.get(), 0, 0)) {
    out.message = "the session has no current schema: no schema on its search "
                  "path exists (make one, or name one with "
                  "options=-csearch_path=NAME)";
    return out;
  }
  s.schemaName = PQgetvalue(r.get(), 0, 0);
  s.conninfo = conninfo;
  s.schema = s.session.Quote(s.schemaName);
  s.catalog = Qualified(s.schema, s.session.Quote(kCatalogTable));
  out.engine = std::move(engine);
  out.status = status::kOk;
  return out;
}

}  // namespace qw::engine
