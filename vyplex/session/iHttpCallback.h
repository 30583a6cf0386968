// IHttpCallback: the receiver of one HTTP request's events. Every operation of one
// request runs on the thread that runs the request; onFinish is always the last one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IHttpCallback
{
public:
  // Called before the transfer; false skips it (no onData, no onError), onFinish follows.
  virtual bool onStart(const std::string & /*url*/) { return true; }
  // The whole answer body of a transfer that ended with status 200.
  virtual void onData(const std::string &url, const std::vector<uint8_t> &data) = 0;
  // A libcurl error number, or 2 (no transfer handle), 22 (final status not 200),
  // 23 (stopped in a write callback), 42 (stopped), 63 (answer over the size cap), or
  // the update-service fetch's own 78, 94 and 95.
  virtual void onError(const std::string & /*url*/, int /*code*/) {}
  virtual void onFinish(const std::string & /*url*/) {}
  virtual void onProgress(const std::string & /*url*/, int /*percent*/) {}
  // The answer headers, just before onData; false drops the body.
  virtual bool onHeaders(const std::string & /*url*/, const std::map<std::string, std::string> & /*headers*/)
  {
    return true;
  }

protected:
  // Receivers are owned elsewhere and never deleted through this interface.
  ~IHttpCallback() = default;
};
