// The launcher's one main window over the UI kit: it creates the kit window, loads the page
// ("skin") from the mount table after the "@loc:" substitution, feeds the kit every resource
// the page asks for, attaches the page behaviours and the page event handler, fits the window
// to the page and reloads on request.
//
// Resources come from the mount table. Network resources are fetched only over https from
// the service hosts (setNetworkHosts; the transfer verifies the certificate) and over plain
// http only from a loopback address; every other network URL is refused.
#pragma once

#include "launcher/script_api/mountedResources.h"
#include "platform/uikit/uiKitApi.h"
#include "vyplex/session/iHttpCallback.h"
#include "vyplex/session/vyHttp.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class AppWindow final : public IHttpCallback
{
public:
  // Every page file and resource is read from the mount table.
  explicit AppWindow(MountedResources &resources);
  ~AppWindow();
  AppWindow(const AppWindow &) = delete;
  AppWindow &operator=(const AppWindow &) = delete;

  // Creates the kit window (once) and loads the page; false when the page file is missing.
  bool create(int width, int height, const char *skinName);
  // Loads one page file from the mount table into the window; false when it is missing.
  bool loadSkin(const char *skinName);
  // Resizes and centres the window to the page's minimal content size.
  void fit();
  // Remounts the resources, refits the window (fitOnly) or loads the page again, and
  // restarts the scripts.
  bool reload(bool fitOnly);

  // Attaches / detaches the page event handler on its own.
  void attachEventHandler();
  void detachEventHandler();

  const std::string &skinName() const { return skin; }

  // Hosts whose https resources the page may use (the update and distribution services).
  void setNetworkHosts(std::set<std::string> hosts);
  // Whether a network URL may be fetched (https from a service host, http from loopback).
  bool networkUrlAllowed(const std::string &url) const;

  // The kit's host callback.
  static uint32_t hostCallback(UiKitNotification *pns, void *param);
  // Loading one resource (the URL as the kit gives it); the kit's load-data result.
  uint32_t loadResource(HWINDOW hwnd, const char16_t *url);

  // Network resources still being fetched.
  size_t pendingRequests();

  // IHttpCallback
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onFinish(const std::string &url) override;
  bool onHeaders(const std::string &, const std::map<std::string, std::string> &) override { return true; }

private:
  MountedResources &resources;
  std::string skin;
  std::set<std::string> networkHosts;

  std::mutex requestMutex;
  std::condition_variable requestDone;
  std::vector<VyHttp::Handle> requests;
  size_t inFlight = 0;
  bool closing = false;
};

// The one window object (null outside its lifetime).
AppWindow *app_window();
// The kit window handle, null until the window exists.
HWINDOW get_ui_window();
