// script.nut — the behaviour of the demo launcher.
//
// What it does, in order:
//   1. loads the page texts of the user's language (lang.csv) and sets the window caption;
//   2. reads where the local services are (demo_env.json, written by scripts/run.sh next to
//      these resources) and points the launcher at them: update service (https, its CA is
//      the bundle's CA file), web seed;
//   3. asks the update service for news (getGameNews) and shows them, as text, in the news
//      area and the carousel;
//   4. runs the demo job once: gets the game's manifest, installs the game with progress,
//      verifies every file, has the service release the next version, updates the game to
//      it and verifies again. In unattended runs the launcher quits when that is done.
//      With "autoStart": false in demo_env.json the job waits for the install button.
//   Outside the job each button does its own action from the state the game is in: Install
//   brings the version the service publishes (then verifies it), Check verifies the files and
//   repairs damaged ones, Uninstall removes the game, Pause/Resume holds a transfer, Quit ends
//   the launcher. A button is enabled only while its action makes sense. The 3 s tick reports
//   the flags other parts raise; onApplicationExit stops the download before the launcher quits.
//
// Every line for the terminal starts with "[demo]": scripts/run.sh follows the launcher's
// log and shows them. "[demo] DONE" and "[demo] FAILED: <reason>" end the job.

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

// "m:ss" or "h:mm:ss" for a number of seconds; "?" when unknown.
function time_text(seconds)
{
  if (seconds < 0)
    return "?"
  seconds = seconds.tointeger()
  local h = seconds / 3600
  local m = (seconds % 3600) / 60
  local s = seconds % 60
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s)
}

// Bytes from a size of the network table: its value and its unit (0 B, 1 KB, 2 MB, 3 GB).
function bytes_of(value, unit)
{
  local b = value.tofloat()
  for (local i = 0; i < unit; ++i)
    b *= 1024.0
  return b
}

// A byte count for people, with one decimal: "12.3 MB".
function size_text(bytes)
{
  local units = ["B", "KB", "MB", "GB"]
  local unit = 0
  while (unit < 3 && bytes >= 1024.0)
  {
    bytes /= 1024.0
    ++unit
  }
  local tenths = (bytes * 10.0 + 0.5).tointeger()
  return (tenths / 10) + "." + (tenths % 10) + " " + units[unit]
}

// The text of the service as the page shows it: markup characters become their entities, so a
// title like "<b>x</b>" is shown as it is written and never becomes elements or handlers.
function html_text(text)
{
  return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;").replace("'", "&#39;")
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

// Seconds over which the terminal's rate and time left are measured.
RATE_WINDOW <- 5

// What the launcher is doing for the person.
demo <- {
  // The action under way: idle, or install, verify, publish, update, check, repair, uninstall.
  action = "idle"
  // The scripted job (install, verify, publish, update, verify): waiting (for its start),
  // running, done or failed. It runs once; afterwards the buttons only do their own action.
  job = "waiting"
  // A version of the game is in the game folder (its manifest is there).
  installed = false
  version = ""
  percent = 0
  paused = false
  // A download or update runs: the one time pause makes sense.
  transfer = false
  // The key of the state the project last reported during a transfer.
  state_key = ""
  ticks = 0
  // The next step, started when the project is idle again: after a download the project
  // reports done, then seeding, and when seeding is off it ends the transfer, which would
  // cancel an action started before that.
  after_idle = null
  told_launcher_update = false
  told_game_update = false
  // The terminal's progress of the current transfer: when it started, recent samples
  // [second, bytes done] for the rate, the last sizes reported, lines printed so far.
  started = 0
  samples = []
  total = -1.0
  done = -1.0
  lines = 0
}

// ---- localization -----------------------------------------------------------------------------

// At the top level, so that the page (loaded after this body ran) gets its translated texts.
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

function set_enabled(id, on)
{
  if (on)
    enable(id)
  else
    disable(id)
}

// Each button is enabled only while its action makes sense: Install when the job waits for it
// or nothing is installed, Check and Uninstall when a version is installed, all three only
// while no action runs; Pause while a transfer runs.
function update_buttons()
{
  local idle = demo.action == "idle"
  set_enabled("btn_install", idle && (demo.job == "waiting" || !demo.installed))
  set_enabled("btn_check", idle && demo.installed)
  set_enabled("btn_uninstall", idle && demo.installed)
  set_enabled("btn_pause", demo.transfer)
}

// An action starts: the buttons follow, the progress of an earlier action goes.
function begin(action)
{
  demo.action = action
  demo.transfer = false
  demo.after_idle = null
  show_progress(0)
  setText("net_status", "")
  update_buttons()
}

// The paused state ends with the transfer it held.
function clear_pause()
{
  if (demo.paused)
  {
    demo.paused = false
    setText("btn_pause", tr("demo/pause"))
  }
}

// An action ended: `status` is what the page says about the game now.
function end_action(status)
{
  demo.action = "idle"
  demo.transfer = false
  demo.after_idle = null
  clear_pause()
  setText("net_status", "")
  show_status(status)
  update_buttons()
}

// ---- the job and the actions' ends --------------------------------------------------------

// The end of the job (ok or with a reason). In an unattended run the launcher quits.
function finish_job(ok, reason)
{
  if (ok)
  {
    demo.job = "done"
    end_action(tr("demo/verified") + " (" + demo.version + ")")
    demo_log("DONE: version " + demo.version + " installed, updated and verified in " + GAME_DIR)
  }
  else
  {
    demo.job = "failed"
    end_action(tr("demo/error") + ": " + reason)
    demo_log("FAILED: " + reason)
  }
  if (UNATTENDED)
    exit()
}

// Something went wrong: the job fails with it, a button's action only reports it.
function fail(reason)
{
  if (demo.job == "running")
    finish_job(false, reason)
  else
  {
    end_action(tr("demo/error") + ": " + reason)
    demo_log(demo.action + " failed: " + reason)
  }
}

// ---- the terminal's progress ------------------------------------------------------------------

// A transfer starts: its clock and its samples start afresh.
function progress_start()
{
  demo.started = getTimeDiff(false)
  demo.samples = []
  demo.total = -1.0
  demo.done = -1.0
  demo.lines = 0
}

// Bytes a second over the recent samples (at most RATE_WINDOW seconds back); -1 when they span
// less than a second.
function recent_rate()
{
  local n = demo.samples.len()
  if (n < 2)
    return -1.0
  local first = demo.samples[0]
  local last = demo.samples[n - 1]
  if (last[0] <= first[0])
    return -1.0
  return (last[1] - first[1]) / (last[0] - first[0]).tofloat()
}

// One progress line for the page and the terminal.
function progress_line(peers, web_seeds)
{
  local rate = recent_rate()
  local left = -1
  if (rate > 0 && demo.total >= 0)
    left = ((demo.total - demo.done) / rate + 0.5).tointeger()
  else if (demo.percent >= 100 || (demo.total >= 0 && demo.done >= demo.total))
    left = 0
  local sizes = demo.total >= 0 ? size_text(demo.done) + " / " + size_text(demo.total) : "?"
  local line = demo.percent + "%  " + (rate >= 0 ? size_text(rate) : "?") + "/s  " + tr("demo/peers") + " " + peers +
    "  " + tr("demo/web_seeds") + " " + web_seeds + "  " + tr("demo/left") + " " + time_text(left) + "  (" + sizes + ")"
  setText("net_status", line)
  demo_log(demo.action + " " + line)
  demo.lines++
}

// The network report, about once a second while a transfer runs.
function on_net_status(t)
{
  if (!demo.transfer)
    return
  // Done is what the total lacks: it adds up across pauses and resumes, whatever the
  // downloader counts for its current session.
  demo.total = bytes_of(t.total, t.total_m)
  demo.done = demo.total - bytes_of(t.rest, t.rest_m)
  if (demo.done < 0)
    demo.done = 0.0
  local now = getTimeDiff(false)
  demo.samples.append([now, demo.done])
  while (demo.samples.len() > 2 && now - demo.samples[1][0] >= RATE_WINDOW)
    demo.samples.remove(0)
  progress_line(t.p2p_seeds, t.http_seeds)
}

// A transfer ended: a job too fast for the network reports still shows one progress line
// (with what is known of it), then its end with the time it took.
function progress_end(what)
{
  if (demo.lines == 0)
  {
    demo_log(demo.action + " " + demo.percent + "%  (done before the first network report)")
    demo.lines++
  }
  local took = getTimeDiff(false) - demo.started
  demo_log(what + " in " + time_text(took) + (demo.total >= 0 ? " (" + size_text(demo.total) + ")" : ""))
}

// ---- the project's closures -------------------------------------------------------------------

// Progress in percent (called only when the whole percent changes).
function on_progress(percent)
{
  show_progress(percent)
}

// The status text of the project's state during a transfer; "" for states the page does not show.
function state_key(state)
{
  local names = {}
  names[VY2_STATE_CHECKING] <- "demo/checking"
  names[VY2_STATE_PREPARING] <- "demo/preparing"
  names[VY2_STATE_COPYING] <- "demo/copying"
  names[VY2_STATE_DOWNLOADING] <- "demo/downloading"
  names[VY2_STATE_DOWNLOADING_VYP] <- "demo/downloading_vyp"
  names[VY2_STATE_PATCH_PREPARING] <- "demo/patching"
  names[VY2_STATE_PATCH_GAMERES] <- "demo/patching"
  names[VY2_STATE_PATCH_TEX] <- "demo/patching"
  names[VY2_STATE_PATCH_FINISHING] <- "demo/patching"
  // Seeding is shown only while the person shares the game; with sharing off the launcher
  // ends it at once.
  if (isChecked("seeding_on"))
    names[VY2_STATE_SEEDING] <- "demo/seeding_state"
  return (state in names) ? names[state] : ""
}

// State changes of the project (the VY2_STATE_ constants).
function on_state(state)
{
  local key = state_key(state)
  if (demo.transfer && key != "")
  {
    demo.state_key = key
    // A paused transfer stays "paused" on the page until it is resumed.
    if (!demo.paused)
      show_status(tr(key))
    demo_log(demo.action + ": " + tr(key))
  }
  // Idle again (or seeding on, when the person asked for it): the next step may start.
  if (demo.after_idle != null && (state == VY2_STATE_UNKNOWN || (state == VY2_STATE_SEEDING && isChecked("seeding_on"))))
  {
    local next = demo.after_idle
    demo.after_idle = null
    next()
  }
}

function on_error(code)
{
  local text = getErrorDesc(GAME_DIR, PROJECT)
  fail(demo.action + " failed with error " + code + (text != "" ? " (" + text + ")" : ""))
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

// A download or an update is about to start.
function transfer_begins()
{
  demo.transfer = true
  progress_start()
  update_buttons()
}

// A download or an update has finished: `next` runs once the project is idle again.
function transfer_done(what, next)
{
  demo.transfer = false
  clear_pause()
  update_buttons()
  progress_end(what)
  demo.after_idle = next
}

// ---- the actions ------------------------------------------------------------------------------

// Brings the game's manifest of the version the service publishes into the game folder (the
// launcher's manifest update keeps the installed one as "demo_old.vyp"), then calls next().
function fetch_manifest(next)
{
  updateVyp(GAME_DIR, PROJECT, "", on_progress, on_state, function(...) {
    // The version of the manifest now in the game folder.
    demo.version = getLocalGameVersion(GAME_DIR, PROJECT)
    demo.installed = true
    next()
  }, on_error)
}

// Install: the published version, then a check of every file. The job goes on from there.
function start_install()
{
  begin("install")
  show_status(tr("demo/downloading_vyp"))
  fetch_manifest(function() {
    show_status(tr("demo/installing") + " " + demo.version)
    demo_log("installing version " + demo.version + " into " + GAME_DIR + " from " + SEED)
    transfer_begins()
    downloadFiles(GAME_DIR, PROJECT, on_progress, on_state, function() {
      transfer_done("download done", function() { start_verify(on_installed_and_verified) })
    }, on_error, on_net_status, null)
  })
}

function on_installed_and_verified()
{
  if (demo.job == "running")
    publish_next_version()
  else
  {
    end_action(tr("demo/verified") + " (" + demo.version + ")")
    demo_log("install done: version " + demo.version + " verified")
  }
}

// Verifies every file of the installed version; verified() goes on.
function start_verify(verified)
{
  begin("verify")
  show_status(tr("demo/verifying"))
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
    {
      demo_log("every file verified")
      verified()
    }
    else
      demo_log("the check found damaged files")
  }, function() {
    fail("the files of version " + demo.version + " do not match the manifest")
  })
}

// The job's third step: the service releases the next version; the launcher checks and updates.
function publish_next_version()
{
  begin("publish")
  httpPostJson(SERVICE + "/demo/publish", { project = PROJECT }, function(answer) {
    if (answer == null)
    {
      fail("no answer from " + SERVICE + "/demo/publish")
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
      fail("the game version check failed (see the launcher's log)")
    else if (differs)
    {
      demo_log(tr("demo/game_update"))
      next()
    }
    else
      fail("the service announced no new version after publishing one")
  }, 0)
}

function start_update()
{
  begin("update")
  fetch_manifest(function() {
    show_status(tr("demo/updating") + " " + demo.version)
    demo_log("updating to version " + demo.version)
    transfer_begins()
    updateGameVersion(GAME_DIR, PROJECT, transfer_closures(function() {
      transfer_done("update done", function() { start_verify(function() { finish_job(true, "") }) })
    }))
  })
}

// Check: every file; damaged ones are repaired (the update brings them back), then checked again.
function start_check()
{
  begin("check")
  show_status(tr("demo/verifying"))
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
    {
      demo_log("check: every file verified")
      end_action(tr("demo/verified") + " (" + demo.version + ")")
    }
  }, start_repair)
}

function start_repair()
{
  demo_log("check: damaged files, repairing")
  begin("repair")
  show_status(tr("demo/broken"))
  transfer_begins()
  updateGameVersion(GAME_DIR, PROJECT, transfer_closures(function() {
    transfer_done("repair done", function() {
      start_verify(function() {
        demo_log("check: repaired and verified")
        end_action(tr("demo/verified") + " (" + demo.version + ")")
      })
    })
  }))
}

// Uninstall: the game's files, then its manifests (so that nothing counts as installed, now or
// at the next start).
function start_uninstall()
{
  begin("uninstall")
  show_status(tr("demo/uninstalling"))
  uninstallGame(GAME_DIR, PROJECT, on_progress, function() {
    foreach (name in ["demo.vyp", "demo_old.vyp"])
    {
      local path = makeFullPath(GAME_DIR, name)
      if (fileExists(path))
        removeFile(path)
    }
    demo.installed = false
    demo.version = ""
    show_progress(0)
    end_action(tr("demo/not_installed"))
    demo_log("uninstall done")
  }, on_error)
}

// ---- news ---------------------------------------------------------------------------------------

// The service answers one item a line: "date<TAB>title<TAB>text". Its texts are shown as text.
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
    html += "<div class=\"item\"><span class=\"date\">" + html_text(f[0]) + "</span><b>" + html_text(f[1]) + "</b> " +
      html_text(f[2]) + "</div>"
    slides += "<div class=\"slide\">" + html_text(f[1]) + "</div>"
    ++count
  }
  if (count > 0)
  {
    setHtml("news", html)
    updateCarousel(slides)
  }
  else
    setText("news", tr("demo/news_none"))
  demo_log(count + " news items")
}

// ---- the launcher's entry points ----------------------------------------------------------------

function onInitComplete()
{
  setCaption(tr("demo/caption"))
  getTimeDiff(true)
  demo_log("launcher " + getLauncherVersion() +
    ", language " + getDefaultLanguage() + ", update service " + SERVICE + ", game folder " + GAME_DIR)

  // Everything stays on this machine: the web seed is ours, the game's manifests come from our
  // update service, no DHT.
  overrideVypmaster(SERVICE)
  setDHT(false)
  forceHttpSeed(SEED)

  // A version in the game folder from an earlier start.
  demo.installed = vypExist(GAME_DIR, PROJECT)
  if (demo.installed)
    show_status(tr("demo/installed"))
  else
    show_status(tr("demo/not_installed"))
  update_buttons()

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
    start_job()
  else
    demo_log("press install on the page to start")
}

function start_job()
{
  demo.job = "running"
  start_install()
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
    if (demo.action == "idle")
      show_status(tr("demo/game_update"))
  }
}

// The launcher is quitting: stop the transfer so that the next start resumes it. True lets
// the launcher quit.
function onApplicationExit()
{
  demo_log("the launcher quits (" + (demo.action == "idle" ? "nothing under way" : demo.action + " under way") + ")")
  if (demo.action != "idle")
    stopDownload(GAME_DIR, PROJECT)
  return true
}

// ---- the page's buttons -------------------------------------------------------------------------

function onInstallClick()
{
  demo_log("button: install")
  if (demo.job == "waiting")
    start_job()
  else
    start_install()
}

function onCheckClick()
{
  demo_log("button: check")
  // Nothing installed (the button is disabled then, but a page may be older than the state):
  // nothing to check, and nothing to download as a repair.
  if (!demo.installed)
  {
    show_status(tr("demo/not_installed"))
    demo_log("check: the game is not installed")
    return
  }
  start_check()
}

function onUninstallClick()
{
  demo_log("button: uninstall")
  start_uninstall()
}

function onPauseClick()
{
  if (!demo.transfer)
    return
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
    // The samples before the pause say nothing about the rate now.
    demo.samples = []
    show_status(demo.state_key != "" ? tr(demo.state_key) : tr("demo/downloading"))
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
