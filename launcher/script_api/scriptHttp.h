// HTTP calls of the scripts: getGameNews fetches a URL with GET, httpPostJson posts JSON made
// from a script value, httpPostJsonSync posts the same way and registers the request as a
// waitable event that the script machine's shutdown waits for. Each request runs on its own
// thread; an answer reaches the closure as a string through the script callback queue, a failed
// transfer as null. Only http and https URLs are fetched, and every transfer has a total time
// limit. The script functions run on the main thread.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <atomic>
#include <cstdint>
#include <string>

// The total time limit of a script's transfer, in seconds (a setting; 60 by default).
extern std::atomic<uint32_t> script_http_total_timeout;

// getGameNews(url, closure): closure(body) after a successful GET, closure(null) after a failure.
void getGameNews(const char *url, PivonObject closure);
// httpPostJson(url, data, closure) and httpPostJsonSync: true when the request was started.
bool httpPostJson(const char *url, PivonObject data, PivonObject closure);
bool httpPostJsonSync(const char *url, PivonObject data, PivonObject closure);
bool httpDoPostJson(const char *url, const PivonObject &data, const PivonObject &closure, bool async);

// The JSON body made from a post's data (a string as it is, a table as one object, an array
// of tables as an array of objects); false when the data cannot be sent.
bool script_json_body(const PivonObject &data, std::string &body);
