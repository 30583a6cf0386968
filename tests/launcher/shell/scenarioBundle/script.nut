// The launcher script of the end-to-end tests: each button of the test page starts one action
// of the game project "demo", and every step is logged as a line "[test] ..." that the tests
// wait for. What a run does at start comes from "test_env.json" beside it (written by the test):
//   gameFolder   the game folder;             service, seed   the update service and web seed;
//   checks       ask the launcher and game version at start (the game check repeats every
//                `period` seconds when one is given);
//   plugin       the plugin to mount at start (mounted now and kept current by the service);
//   label        a text shown on the page (the reload test edits it).

env <- includeJson("test_env.json")
GAME_DIR <- env.gameFolder
PROJECT <- "demo"

// The action under way, and what to report once the project is idle again after a transfer
// (the transfer's end would cancel an action started before that).
run <- { action = "idle", when_idle = null, clicks = 0, ticks = 0, repairing = false, state = VY2_STATE_UNKNOWN,
  last_percent = 0 }

function say(text)
{
  print("[test] " + text + "\n")
}

function on_progress(percent)
{
  setValueInt("progress", percent)
  setText("progress_text", percent + "%")
  say(run.action + " progress " + percent)
  // The quarter marks of a download, once each: the resume test quits the launcher at one.
  if (run.state == VY2_STATE_DOWNLOADING)
  {
    foreach (mark in [25, 50, 75])
      if (run.last_percent < mark && percent >= mark)
        say(run.action + " passed " + mark + "% of the download")
    run.last_percent = percent
  }
}

function on_state(state)
{
  say(run.action + " state " + state)
  if (state != run.state)
    run.last_percent = 0
  run.state = state
  if (state == VY2_STATE_UNKNOWN && run.when_idle != null)
  {
    local text = run.when_idle
    run.when_idle = null
    finish(text)
  }
}

function finish(text)
{
  setText("status", text)
  say(text)
  run.action = "idle"
}

function on_error(code)
{
  finish(run.action + " error " + code)
}

function transfer(done_text)
{
  return {
    progress = on_progress
    state = on_state
    done = function() { say(run.action + " transfer done"); run.when_idle = done_text }
    error = on_error
    status = function(t) { say(run.action + " rate " + t.speed + " seeds " + t.http_seeds) }
  }
}

// The manifest of the version the service publishes, then `next`.
function fetch_manifest(next)
{
  updateVyp(GAME_DIR, PROJECT, "", function(percent) {}, on_state, function(...) {
    say(run.action + " manifest " + getLocalGameVersion(GAME_DIR, PROJECT))
    next()
  }, on_error)
}

// ---- the buttons --------------------------------------------------------------------------------

function onInstallClick()
{
  run.action = "install"
  fetch_manifest(function() {
    local t = transfer("install done")
    downloadFiles(GAME_DIR, PROJECT, t.progress, t.state, t.done, t.error, t.status, null)
  })
}

// A check that finds damaged files repairs them with an update of the same version.
function onCheckClick()
{
  run.action = "check"
  run.repairing = false
  local repair = function() {
    if (run.repairing)
      return
    run.repairing = true
    say("check found damaged files")
    run.action = "repair"
    updateGameVersion(GAME_DIR, PROJECT, transfer("repair done"))
  }
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
      finish("check ok")
    else
      repair()
  }, repair)
}

function onUpdateClick()
{
  run.action = "update"
  fetch_manifest(function() {
    updateGameVersion(GAME_DIR, PROJECT, transfer("update done"))
  })
}

// Files of the game folder named "*.tmp" that the manifest does not list go, "keep*" stay.
function onPurifyClick()
{
  run.action = "purify"
  purifyGame(GAME_DIR, PROJECT, ["*.tmp"], ["keep*"], function() { finish("purify done") })
}

function onUninstallClick()
{
  run.action = "uninstall"
  uninstallGame(GAME_DIR, PROJECT, on_progress, function() { finish("uninstall done") }, on_error)
}

function onCountClick()
{
  run.clicks++
  needHQPack = true
  setText("counter", "clicks " + run.clicks)
}

// ---- the launcher's entry points ----------------------------------------------------------------

say("script body ran")

function onInitComplete()
{
  overrideVypmaster(env.service)
  setDHT(false)
  forceHttpSeed(env.seed)
  if ("label" in env)
    setText("label", env.label)
  say("init complete, clicks " + run.clicks + ", needHQPack " + needHQPack)

  if ("checks" in env && env.checks)
  {
    checkLauncherUpdates(function(newer) { say("launcher version differs: " + newer) })
    checkGameVersion(GAME_DIR, PROJECT, "", function(differs) { say("game version differs: " + differs) },
      ("period" in env) ? env.period : 0)
  }
  if ("plugin" in env)
  {
    mountPlugin("plug", env.plugin, true, function(result) {
      local text = getResource("plug/hello.txt")
      setText("plugin", text)
      say("plugin result " + result + ": " + text)
    })
  }
}

function on3SecTick()
{
  run.ticks++
  say("tick " + run.ticks + ", needRestartLauncher " + needRestartLauncher)
}

// A transfer under way is stopped so that the next start resumes it.
function onApplicationExit()
{
  say("exit during " + run.action)
  if (run.action != "idle")
    stopDownload(GAME_DIR, PROJECT)
  return true
}
