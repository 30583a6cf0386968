// script.nut — the behaviour of the demo launcher.
//
// What it does, in order:
//   1. loads the page texts of the user's language (lang.csv) and sets the window caption;
//   2. reads where the local services are (demo_env.json, written by scripts/run.sh next to
//      these resources) and points the launcher at them: update service (https, its CA is
//      the bundle's CA file), web seed;
//   3. asks the update service for news (getGameNews) and shows them in the news area and
//      the carousel;
//   4. runs the demo job: gets the game's manifest, installs the game with progress,
//      verifies every file, has the service release the next version, updates the game to
//      it and verifies again. In unattended runs the launcher quits when that is done.
//      With "autoStart": false in demo_env.json the job waits for the install button.
//   The buttons install, check, uninstall and pause/resume the game at any time, and quit
//   the launcher; the 3 s
//   tick reports that the launcher is alive and watches the job; onApplicationExit stops
//   the download before the launcher quits.
//
// Every line for the terminal starts with "[demo]": scripts/run.sh follows the launcher's
// log and shows them. "[demo] DONE" and "[demo] FAILED: <reason>" end an unattended run.

// ---- helpers --------------------------------------------------------------------------------

function demo_log(text)
{
  print("[demo] " + text + "\n")
  // The log writes in the background: a line that comes while an earlier write is still under
  // way waits in memory for the next line. Flushed here, each terminal line shows at once, the
  // last one before the launcher goes quiet too ("DONE" of an attended run, for one).
  flushDebugFile()
}

// Texts of the page and the terminal: the translation of a key of lang.csv.
function tr(key)
{
  return getLocText(key)
}

// Two digits for times.
function two(n)
{
  return n < 10 ? "0" + n : "" + n
}

// "m:ss" or "h:mm:ss" for a number of seconds.
function time_text(seconds)
{
  if (seconds < 0)
    return "?"
  local h = seconds / 3600
  local m = (seconds % 3600) / 60
  local s = seconds % 60
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s)
}

// A size from the network table: its value and its unit index (0 B, 1 KB, 2 MB, 3 GB).
function size_text(value, unit)
{
  local units = ["B", "KB", "MB", "GB"]
  return value + " " + (unit >= 0 && unit < units.len() ? units[unit] : "?")
}

// ---- settings of this run -------------------------------------------------------------------

// Written by scripts/run.sh (or a test) beside the demo resources; an empty table when absent.
demo_env <- includeJson("demo_env.json")

function env_text(key, fallback)
{
  return (key in demo_env) ? demo_env[key] : fallback
}

PROJECT <- "demo"
SERVICE <- env_text("service", "https://127.0.0.1:8080")
SEED <- env_text("seed", "http://127.0.0.1:8081/")
GAME_DIR <- env_text("gameFolder", getGameDir() + "/demo")
UNATTENDED <- ("unattended" in demo_env) && demo_env.unattended
// false: the job waits for the page's install button instead of starting by itself.
AUTO_START <- !("autoStart" in demo_env) || demo_env.autoStart

// The state of the demo job: the step it is at, the version it installs, what went wrong.
demo <- {
  step = "idle"        // idle, install, verify, update, verify-update, done, failed; or a button's action
  version = ""
  percent = 0
  paused = false
  ticks = 0
  // The next step, started when the project is idle again: after a download the project
  // reports done, then seeding, and when seeding is off it ends the transfer, which would
  // cancel an action started before that.
  after_idle = null
  told_launcher_update = false
  told_game_update = false
}

// ---- localization -----------------------------------------------------------------------------

// At the top level, so that the page (loaded after this body ran) gets its "@loc:" texts.
local language = getDefaultLanguage()
if (!addLocalizationWithLang("lang.csv", language))
  demo_log("no texts for the language " + language + " in lang.csv; keys are shown")

// ---- the page ---------------------------------------------------------------------------------

function show_status(text)
{
  setText("status", text)
}

function show_progress(percent)
{
  demo.percent = percent
  setValueInt("progress", percent)
  setStyleAttribute("progress_fill", "width", percent + "%")
  setText("progress_text", percent + "%")
}

// Buttons that make no sense while an action runs are disabled.
function set_busy(busy)
{
  foreach (id in ["btn_install", "btn_check", "btn_uninstall"])
  {
    if (busy)
      disable(id)
    else
      enable(id)
  }
  if (busy)
    enable("btn_pause")
  else
    disable("btn_pause")
}

// ---- the end of the job ----------------------------------------------------------------------

function finish(ok, reason)
{
  set_busy(false)
  if (ok)
  {
    demo.step = "done"
    show_status(tr("demo/verified") + " (" + demo.version + ")")
    demo_log("DONE: version " + demo.version + " installed, updated and verified in " + GAME_DIR)
  }
  else
  {
    demo.step = "failed"
    show_status(tr("demo/error") + ": " + reason)
    demo_log("FAILED: " + reason)
  }
  if (UNATTENDED)
    exit()
}

// ---- the project's closures -------------------------------------------------------------------

// Progress in percent (called only when the whole percent changes).
function on_progress(percent)
{
  show_progress(percent)
}

// State changes of the project (the VY2_STATE_ constants).
function on_state(state)
{
  local names = {}
  names[VY2_STATE_UNKNOWN] <- "demo/idle"
  names[VY2_STATE_CHECKING] <- "demo/checking"
  names[VY2_STATE_PREPARING] <- "demo/preparing"
  names[VY2_STATE_COPYING] <- "demo/copying"
  names[VY2_STATE_DOWNLOADING] <- "demo/downloading"
  names[VY2_STATE_DONE] <- "demo/done"
  names[VY2_STATE_SEEDING] <- "demo/seeding_state"
  names[VY2_STATE_DOWNLOADING_VYP] <- "demo/downloading_vyp"
  names[VY2_STATE_PATCH_PREPARING] <- "demo/patching"
  names[VY2_STATE_PATCH_GAMERES] <- "demo/patching"
  names[VY2_STATE_PATCH_TEX] <- "demo/patching"
  names[VY2_STATE_PATCH_FINISHING] <- "demo/patching"
  local key = (state in names) ? names[state] : "demo/idle"
  if (state != VY2_STATE_UNKNOWN)
    show_status(tr(key))
  demo_log(demo.step + ": " + tr(key))
  // Idle again (or seeding on, when the person asked for it): the next step may start.
  if (demo.after_idle != null && (state == VY2_STATE_UNKNOWN || (state == VY2_STATE_SEEDING && isChecked("seeding_on"))))
  {
    local next = demo.after_idle
    demo.after_idle = null
    next()
  }
}

// The network report, about once a second while a transfer runs: the terminal's progress line.
function on_net_status(t)
{
  local peers = t.p2p_seeds
  local line = demo.percent + "%  " + size_text(t.speed, t.speed_m) + "/s  " + tr("demo/peers") + " " + peers +
    "  " + tr("demo/web_seeds") + " " + t.http_seeds + "  " + tr("demo/left") + " " + time_text(t.eta) + "  (" +
    size_text(t.downloaded, t.downloaded_m) + " / " + size_text(t.total, t.total_m) + ")"
  setText("net_status", line)
  demo_log(demo.step + " " + line)
}

function on_error(code)
{
  local text = getErrorDesc(GAME_DIR, PROJECT)
  finish(false, demo.step + " failed with error " + code + (text != "" ? " (" + text + ")" : ""))
}

// The closures of a download or an update, as updateGameVersion takes them.
function transfer_closures(done)
{
  return {
    progress = on_progress
    state = on_state
    done = done
    error = on_error
    status = on_net_status
    pack = function(name) { demo_log("content pack " + name + " complete") }
  }
}

// ---- the demo job -----------------------------------------------------------------------------

// Brings the game's manifest of the version the service publishes into the game folder (the
// launcher's manifest update keeps the installed one as "demo_old.vyp"), then calls next().
function fetch_manifest(next)
{
  updateVyp(GAME_DIR, PROJECT, "", on_progress, on_state, function(...) {
    // The version of the manifest now in the game folder.
    demo.version = getLocalGameVersion(GAME_DIR, PROJECT)
    next()
  }, on_error)
}

// Step 1: install the published version.
function start_install()
{
  demo.step = "install"
  set_busy(true)
  show_progress(0)
  fetch_manifest(function() {
    show_status(tr("demo/installing") + " " + demo.version)
    demo_log("installing version " + demo.version + " into " + GAME_DIR + " from " + SEED)
    downloadFiles(GAME_DIR, PROJECT, on_progress, on_state, on_installed, on_error, on_net_status, null)
  })
}

function on_installed()
{
  demo_log("download done")
  demo.after_idle = function() { start_verify("verify", on_verified) }
}

// Steps 2 and 4: verify every file of the installed version.
function start_verify(step, verified)
{
  demo.step = step
  show_status(tr("demo/verifying"))
  show_progress(0)
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
    {
      demo_log("every file verified")
      verified()
    }
    else
      demo_log("the check found damaged files")
  }, function() {
    finish(false, "the files of version " + demo.version + " do not match the manifest")
  })
}

// Step 3: the service releases the next version; the launcher checks and updates.
function on_verified()
{
  httpPostJson(SERVICE + "/demo/publish", { project = PROJECT }, function(answer) {
    if (answer == null)
    {
      finish(false, "no answer from " + SERVICE + "/demo/publish")
      return
    }
    demo_log("the update service publishes version " + answer)
    check_game_version(start_update)
  })
}

// Asks the update service whether the installed manifest is still current (the game version
// check); goes on with next() when a newer version is there.
function check_game_version(next)
{
  checkGameVersion(GAME_DIR, PROJECT, "", function(differs) {
    if (differs == null)
      finish(false, "the game version check failed (see the launcher's log)")
    else if (differs)
    {
      demo_log(tr("demo/game_update"))
      next()
    }
    else
      finish(false, "the service announced no new version after publishing one")
  }, 0)
}

function start_update()
{
  demo.step = "update"
  set_busy(true)
  show_progress(0)
  fetch_manifest(function() {
    show_status(tr("demo/updating") + " " + demo.version)
    demo_log("updating to version " + demo.version)
    updateGameVersion(GAME_DIR, PROJECT, transfer_closures(on_updated))
  })
}

function on_updated()
{
  demo_log("update done")
  demo.after_idle = function() { start_verify("verify-update", function() { finish(true, "") }) }
}

// ---- news ---------------------------------------------------------------------------------------

// The service answers one item a line: "date<TAB>title<TAB>text".
function on_news(answer)
{
  if (answer == null)
  {
    setText("news", tr("demo/news_none"))
    demo_log("no news (the update service did not answer)")
    return
  }
  local html = ""
  local slides = ""
  local count = 0
  foreach (line in answer.split("\n"))
  {
    local f = line.split("\t")
    if (f.len() < 3)
      continue
    // setHtml takes HTML: the launcher cleans it; the texts come from our own service.
    html += "<div class=\"item\"><span class=\"date\">" + f[0] + "</span><b>" + f[1] + "</b> " + f[2] + "</div>"
    slides += "<div class=\"slide\">" + f[1] + "</div>"
    ++count
  }
  setHtml("news", count > 0 ? html : tr("demo/news_none"))
  if (count > 0)
  {
    updateCarousel(slides)
  }
  demo_log(count + " news items")
}

// ---- the launcher's entry points ----------------------------------------------------------------

function onInitComplete()
{
  setCaption(tr("demo/caption"))
  set_busy(false)
  demo_log("launcher " + getLauncherVersion() +
    ", language " + getDefaultLanguage() + ", update service " + SERVICE + ", game folder " + GAME_DIR)

  // Everything stays on this machine: the web seed is ours, the game's manifests come from our
  // update service, no DHT.
  overrideVypmaster(SERVICE)
  setDHT(false)
  forceHttpSeed(SEED)

  // The news fetch registers the bundle's CA file (here the services' throwaway CA) for the
  // service's host, 127.0.0.1, before anything else asks that host over https.
  getGameNews(SERVICE + "/news?project=" + PROJECT + "&lang=" + getDefaultLanguage(), on_news)

  // The launcher's own version check (null: the check itself failed).
  checkLauncherUpdates(function(newer) {
    if (newer == null)
      demo_log("the launcher version check failed (see the launcher's log)")
    else
      demo_log(newer ? tr("demo/launcher_update") : "the launcher is current")
  })

  if (AUTO_START)
    start_install()
  else
    demo_log("press install on the page to start")
}

// Every 3 seconds on the launcher's clock: the launcher's flags that other parts raise.
function on3SecTick()
{
  demo.ticks++
  // The self-updater left a restart request: a newer launcher is ready.
  if (launcherHaveUpdate && !demo.told_launcher_update)
  {
    demo.told_launcher_update = true
    demo_log(tr("demo/launcher_update"))
  }
  // The periodic game version check found a newer game version.
  if (needRestartLauncher && !demo.told_game_update)
  {
    demo.told_game_update = true
    demo_log(tr("demo/game_update"))
    show_status(tr("demo/game_update"))
  }
  // Nothing moves: the network line of the last transfer goes.
  if (demo.step == "idle" || demo.step == "done")
    setText("net_status", "")
}

// The launcher is quitting: stop the transfer so that the next start resumes it. True lets
// the launcher quit.
function onApplicationExit()
{
  demo_log("the launcher quits (step " + demo.step + ")")
  if (demo.step != "done" && demo.step != "failed" && demo.step != "idle")
    stopDownload(GAME_DIR, PROJECT)
  return true
}

// ---- the page's buttons -------------------------------------------------------------------------

function onInstallClick()
{
  demo_log("button: install")
  start_install()
}

function onCheckClick()
{
  demo_log("button: check")
  set_busy(true)
  demo.step = "check"
  show_status(tr("demo/verifying"))
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    set_busy(false)
    show_status(ok ? tr("demo/verified") : tr("demo/broken"))
    demo_log(ok ? "check: every file verified" : "check: damaged files")
    demo.step = "idle"
  }, function() {
    // Damaged files: the update brings them back.
    demo.step = "repair"
    updateGameVersion(GAME_DIR, PROJECT, transfer_closures(function() {
      set_busy(false)
      show_status(tr("demo/verified"))
      demo.step = "idle"
    }))
  })
}

function onUninstallClick()
{
  demo_log("button: uninstall")
  set_busy(true)
  demo.step = "uninstall"
  uninstallGame(GAME_DIR, PROJECT, on_progress, function() {
    set_busy(false)
    show_progress(0)
    show_status(tr("demo/uninstalled"))
    demo.step = "idle"
    demo_log("uninstall done")
  }, on_error)
}

function onPauseClick()
{
  if (!demo.paused && pauseDownload(GAME_DIR, PROJECT))
  {
    demo.paused = true
    setText("btn_pause", tr("demo/resume"))
    show_status(tr("demo/paused"))
    demo_log("button: pause")
  }
  else if (demo.paused && resumeDownload(GAME_DIR, PROJECT))
  {
    demo.paused = false
    setText("btn_pause", tr("demo/pause"))
    demo_log("button: resume")
  }
}

// The launcher's orderly quit (onApplicationExit is called on the way).
function onQuitClick()
{
  demo_log("button: quit")
  exit()
}

function onSeedingChange()
{
  local on = isChecked("seeding_on")
  setSeedingOn(on)
  demo_log("seeding " + (on ? "on" : "off"))
}

function onCircuitChange()
{
  demo_log("circuit " + getValueStr("curCircuitSel", "production") + " (taken by projects made from now on)")
}
