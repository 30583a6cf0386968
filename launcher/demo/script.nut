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
//      checks every file, has the service release the next version, updates the game to it
//      and checks again. In unattended runs the launcher quits when that is done.
//      With "autoStart": false in demo_env.json the job waits for the install button.
//   Outside the job each button does its own action from the state the game is in: Install
//   brings the version the service publishes (then checks it), Check compares every file's
//   size and time with the manifest and downloads again the files that differ, Uninstall
//   removes the game, Pause/Resume holds a transfer, Quit ends the launcher. Uninstall, and
//   Quit while an action runs, ask first in a dialog of the page. A button is enabled only
//   while its action makes sense. The 3 s tick reports the flags other parts raise;
//   onApplicationExit stops the download before the launcher quits. A first install that
//   stopped before its end is said at the next start, with the percentage it reached; Install
//   carries it on.
//
// The check is the downloader's fast one: it compares sizes and modification times and reads
// no file's contents, so a file changed in place with its size and time kept passes it. The
// page says what it found: how many files match, how many were repaired.
//
// The bar is the kit's progress control; it shows one figure at a time, its percentage beside
// the line under it and that line the details of the same moment. During a transfer the
// figure is the part of this transfer's bytes that has arrived (the downloader's own figure
// during a transfer also counts its check of the files already there); during a check or an
// uninstall it is the downloader's progress of that action. It reaches 100% when the action
// is done, and the line then says how it ended.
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

// Texts of the page: the translation of a key of lang.csv, its "{name}" fields filled from
// the table `fields`.
function tr(key, fields = null)
{
  local text = getLocText(key)
  if (fields != null)
    foreach (name, value in fields)
      text = text.replace("{" + name + "}", "" + value)
  return text
}

// A count and its noun: the key for one, or the key for several with {n} filled.
function count_text(n, one_key, many_key)
{
  return n == 1 ? tr(one_key) : tr(many_key, { n = n })
}

// Two digits for times.
function two(n)
{
  return n < 10 ? "0" + n : "" + n
}

// "m:ss" or "h:mm:ss" for a number of seconds (not negative).
function time_text(seconds)
{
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

// Seconds over which the rate and the time left are measured, and the fewest that give a rate
// (a second's bytes come in bursts of blocks).
RATE_WINDOW <- 5
RATE_MIN_SPAN <- 1
// The share of each new measurement in the rate shown: the clock counts whole seconds and bytes
// come in blocks, so one window's figure may be a fifth off either way; the rate shown (and the
// time left from it) follows a steady transfer without those jumps, and a change within seconds.
RATE_SMOOTHING <- 0.3
// Seconds in which nothing arrived and no web seed or peer was connected, after which the
// page says that no source is reachable (the downloader keeps trying them).
NO_SOURCE_AFTER <- 10

// The status numbers of the project's status file: a file checked on disk or complete, a file
// the game leaves out, and a file that differs from the manifest.
FILE_DONE <- 1
FILE_NOT_SELECTED <- 2
FILE_NEEDS_UPDATE <- 3

// A first install that has not come to its end keeps a note beside the game's manifest: its
// version and the percentage of its last progress line, so that a later start can say where
// it stopped. The note goes when every file is there. An uninstall leaves the manifests in the
// game folder, so it leaves the note too, marked "uninstalled": a later start then counts
// nothing as installed, and the next install writes the note afresh. It is a BLK file, as
// the project's status file is; the game folder is not one of the launcher's own folders, which
// alone the file natives act in.
INSTALL_NOTE <- makeFullPath(GAME_DIR, PROJECT + "_install.blk")

// What the launcher is doing for the person.
demo <- {
  // The action under way: idle, or install, verify, publish, update, check, repair, uninstall.
  action = "idle"
  // What the page's status says.
  status = ""
  // The scripted job (install, verify, publish, update, verify): waiting (for its start),
  // running, done or failed. It runs once; afterwards the buttons only do their own action.
  job = "waiting"
  // A version of the game is in the game folder (its manifest is there and no uninstall
  // followed it).
  installed = false
  version = ""
  // The first install of that version stopped before its end: { version, percent } (percent
  // "" when it stopped before its first progress line); null otherwise.
  partial = null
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
  // The current transfer: when it started, the bytes it fetches (-1 before the first network
  // report) and has fetched, the bytes still missing to the byte, recent samples [second, bytes
  // still missing] for the rate, the peers and web seeds of the last report, terminal lines
  // printed so far. need_files: the bytes of the files it completes, from the status file
  // written as the download began (-1 before).
  started = 0
  need = -1.0
  need_files = -1.0
  got = 0.0
  missing = 0.0
  samples = []
  // The rate shown, in bytes a second (-1: not measured yet).
  rate = -1.0
  peers = 0
  web_seeds = 0
  lines = 0
  // The second since which nothing arrived, whether no source was connected in that time, and
  // the last reason a web seed or peer gave for failing ("" for none).
  quiet_since = 0
  unreached = false
  source_error = ""
  // The page asks whether to quit while an action runs: its text follows the action.
  asking_quit = false
  // Files that differed from the manifest at the check that started a repair.
  differed = 0
  // The page's question: what a "yes" does (null while no question is open).
  on_yes = null
}

// ---- localization -----------------------------------------------------------------------------

// At the top level, so that the page (loaded after this body ran) gets its translated texts.
local language = getDefaultLanguage()
if (!addLocalizationWithLang("lang.csv", language))
  demo_log("no texts for the language " + language + " in lang.csv; keys are shown")

// ---- the page ---------------------------------------------------------------------------------

// The question before Quit while an action runs names what is under way now.
function quit_question()
{
  return demo.transfer ? tr("demo/ask_quit_transfer", { percent = demo.percent + "%" }) :
    tr("demo/ask_quit_action", { status = demo.status })
}

// An open Quit question follows the status and the bar.
function follow_quit_question()
{
  if (demo.asking_quit)
    setText("confirm_text", quit_question())
}

function show_status(text)
{
  demo.status = text
  setText("status", text)
  follow_quit_question()
}

// The bar and its percentage.
function show_progress(percent)
{
  demo.percent = percent
  setValueInt("progress", percent)
  setText("progress_text", percent + "%")
  follow_quit_question()
}

// The line under the bar.
function show_line(text)
{
  setText("net_status", text)
}

// No action's progress: an empty bar, no percentage, no line.
function clear_progress()
{
  demo.percent = 0
  setValueInt("progress", 0)
  setText("progress_text", "")
  show_line("")
}

function set_enabled(id, on)
{
  if (on)
    enable(id)
  else
    disable(id)
}

// Each button is enabled only while its action makes sense: Install when the job waits for it,
// nothing is installed or an install stopped before its end (Install carries it on), Check and
// Uninstall when a version is installed, whole or in part (the check downloads what is missing,
// the uninstall removes the part), all three only while no action runs; Pause while a transfer
// runs. While the page asks a question, only its answers are (and they are not while it asks
// none).
function update_buttons()
{
  local free = demo.on_yes == null
  local idle = demo.action == "idle" && free
  set_enabled("btn_install", idle && (demo.job == "waiting" || !demo.installed || demo.partial != null))
  set_enabled("btn_check", idle && demo.installed)
  set_enabled("btn_uninstall", idle && demo.installed)
  set_enabled("btn_pause", demo.transfer && free)
  set_enabled("btn_quit", free)
  set_enabled("confirm_no", !free)
  set_enabled("confirm_yes", !free)
}

// An action starts: the buttons follow, the progress of an earlier action goes.
function begin(action)
{
  demo.action = action
  demo.transfer = false
  demo.after_idle = null
  clear_progress()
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

// An action ended: `status` is what the page says about the game now, `line` how the action
// ended ("" for nothing).
function end_action(status, line = "")
{
  demo.action = "idle"
  demo.transfer = false
  demo.after_idle = null
  clear_pause()
  show_line(line)
  show_status(status)
  update_buttons()
}

// The page's own question, over the whole window: `yes_label` names the button that does
// `on_yes`; Cancel closes it and nothing happens.
function ask(text, yes_label, on_yes)
{
  demo.on_yes = on_yes
  setText("confirm_text", text)
  setText("confirm_yes", yes_label)
  display("confirm", true)
  update_buttons()
}

function close_question()
{
  demo.on_yes = null
  demo.asking_quit = false
  display("confirm", false)
  update_buttons()
}

// ---- the game's files -------------------------------------------------------------------------

// What the project's status file says of the game's files after the last check or transfer:
// { match, differ, bytes, fetch } (files that match, files that differ, bytes of all the
// manifest's files, bytes of the files the game takes that are not complete on disk), or null
// when there is no such file.
function file_counts()
{
  local blk = DataBlock()
  try
  {
    if (!blk.tryLoad(makeFullPath(GAME_DIR, "content/" + PROJECT + ".blk"), true))
      return null
  }
  catch (e)
    return null
  local counts = { match = 0, differ = 0, bytes = 0.0, fetch = 0.0 }
  for (local i = 0; i < blk.blockCount(); ++i)
  {
    local file = blk.getBlock(i)
    if (file.getBlockName() != "file")
      continue
    local status = file.getInt("status", 0)
    if (status == FILE_DONE)
      counts.match++
    else if (status == FILE_NEEDS_UPDATE)
      counts.differ++
    counts.bytes += file.getInt("size", 0).tofloat()
    if (status != FILE_DONE && status != FILE_NOT_SELECTED)
      counts.fetch += file.getInt("size", 0).tofloat()
  }
  return counts
}

// What a check found, for the page: "7 files match their sizes and times".
function match_text(counts)
{
  return counts == null ? tr("demo/all_match") : count_text(counts.match, "demo/file_matches", "demo/files_match")
}

// The same for the terminal.
function match_log(counts)
{
  if (counts == null)
    return "every file matches its size and time"
  return counts.match == 1 ? "1 file matches its size and time" : counts.match + " files match their sizes and times"
}

// ---- a stopped first install ------------------------------------------------------------------

// The note of the install under way: its version and the percentage shown now ("" for none).
function note_install(percent)
{
  demo.partial = { version = demo.version, percent = percent }
  local blk = DataBlock()
  blk.setStr("version", demo.version)
  blk.setStr("percent", percent)
  if (!blk.saveToTextFile(INSTALL_NOTE))
    demo_log("cannot write " + INSTALL_NOTE)
}

// The uninstall's mark: the manifests it kept name no installed game.
function note_uninstall()
{
  demo.partial = null
  local blk = DataBlock()
  blk.setBool("uninstalled", true)
  if (!blk.saveToTextFile(INSTALL_NOTE))
    demo_log("cannot write " + INSTALL_NOTE)
}

// The note an earlier start left; null when there is none.
function load_install_note()
{
  local blk = DataBlock()
  try
  {
    if (blk.tryLoad(INSTALL_NOTE, true))
      return blk
  }
  catch (e) {}
  return null
}

// A stopped install of the note, as demo.partial holds it; null when there is none.
function read_install_note(blk)
{
  if (blk == null || blk.getStr("version", "") == "")
    return null
  return { version = blk.getStr("version", ""), percent = blk.getStr("percent", "") }
}

// Every file of the version is there: no install stopped.
function drop_install_note()
{
  if (demo.partial == null)
    return
  demo.partial = null
  try
  {
    remove(INSTALL_NOTE)
  }
  catch (e)
    demo_log("cannot remove " + INSTALL_NOTE + ": " + e)
}

// ---- the job and the actions' ends --------------------------------------------------------

function installed_status()
{
  if (demo.partial != null)
  {
    local fields = { version = demo.partial.version, percent = demo.partial.percent + "%" }
    return demo.partial.percent == "" ? tr("demo/install_stopped", fields) : tr("demo/install_stopped_at", fields)
  }
  return demo.version == "" ? tr("demo/installed") : tr("demo/installed_version", { version = demo.version })
}

// The end of the job (ok or with a reason). In an unattended run the launcher quits.
function finish_job(ok, reason, line = "")
{
  if (ok)
  {
    demo.job = "done"
    end_action(installed_status(), line)
    demo_log("DONE: version " + demo.version + " installed, updated and checked in " + GAME_DIR)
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

// ---- the progress of a transfer -----------------------------------------------------------------

// A transfer starts: its clock, its figures and its samples start afresh.
function transfer_begins()
{
  demo.transfer = true
  demo.started = getTimeDiff(false)
  demo.need = -1.0
  demo.need_files = -1.0
  demo.got = 0.0
  demo.samples = []
  demo.rate = -1.0
  demo.lines = 0
  demo.quiet_since = demo.started
  demo.unreached = false
  demo.source_error = ""
  show_progress(0)
  show_line("")
  update_buttons()
}

// Bytes a second that arrived over the recent samples (at most RATE_WINDOW seconds back); -1
// while they span less than RATE_MIN_SPAN seconds.
function recent_rate()
{
  local n = demo.samples.len()
  if (n < 2)
    return -1.0
  local first = demo.samples[0]
  local last = demo.samples[n - 1]
  if (last[0] - first[0] < RATE_MIN_SPAN)
    return -1.0
  // Missing bytes come back when a piece fails its check: that is no negative rate.
  local arrived = first[1] - last[1]
  return arrived > 0 ? arrived / (last[0] - first[0]).tofloat() : 0.0
}

// "no web seed or peer reachable: <source>: <reason>; trying again", with the last reason a
// source gave (the page's and the terminal's text).
function no_source_text(page)
{
  local error = demo.source_error
  local split = error.indexof(": ")
  if (split != null)
  {
    // The system's reasons start with a capital ("Connection refused"); here they go on a sentence.
    local reason = error.slice(split + 2)
    error = error.slice(0, split + 2) + reason.slice(0, 1).tolower() + reason.slice(1)
  }
  if (page)
    return error == "" ? tr("demo/no_source_quiet") : tr("demo/no_source", { reason = error })
  return "no web seed or peer reachable" + (error == "" ? "" : ": " + error) + "; trying again"
}

// "12.0 MB of 40.0 MB": what this transfer has fetched of what it fetches.
function sizes_text()
{
  return tr("demo/of", { done = size_text(demo.got), total = size_text(demo.need) })
}

// The line under the bar and the terminal's line, from the figures of the last report.
function show_transfer_line()
{
  // (Once every byte is there, no source is needed: the line says that the last files are written.)
  if (demo.unreached && demo.missing > 0 && getTimeDiff(false) - demo.quiet_since >= NO_SOURCE_AFTER)
  {
    // Without the sizes, which stand still meanwhile: the line has room for one row of text.
    show_line(no_source_text(true))
    demo_log(demo.action + " " + demo.percent + "%  " + no_source_text(false) + "  (" + size_text(demo.got) + " / " +
      size_text(demo.need) + ")")
    demo.lines++
    return
  }
  local rate = demo.rate
  local rest = demo.missing
  local rate_page = rate >= 0 ? size_text(rate) + "/s" : tr("demo/rate_unknown")
  local rate_terminal = rate >= 0 ? size_text(rate) + "/s" : "rate not measured yet"
  local left_page = tr("demo/left_unknown")
  local left_terminal = "time left not known yet"
  if (rest <= 0)
  {
    left_page = tr("demo/finishing")
    left_terminal = "finishing"
  }
  else if (rate > 0)
  {
    local left = time_text(rest / rate + 0.5)
    left_page = tr("demo/time_left", { time = left })
    left_terminal = "left " + left
  }
  show_line(sizes_text() + " · " + rate_page + " · " + left_page + " · " + tr("demo/web_seeds") + " " +
    demo.web_seeds + " · " + tr("demo/peers") + " " + demo.peers)
  demo_log(demo.action + " " + demo.percent + "%  " + rate_terminal + "  peers " + demo.peers + "  web seeds " +
    demo.web_seeds + "  " + left_terminal + "  (" + size_text(demo.got) + " / " + size_text(demo.need) + ")")
  demo.lines++
}

// The network report, about once a second while a transfer runs. Nothing changes while the
// transfer is paused: the pause said where it stands.
function on_net_status(t)
{
  if (!demo.transfer || demo.paused)
    return
  // What this transfer fetches, fixed at its first report and kept: the bytes of the files it
  // completes (the manifest's sizes of the files not complete on disk, from the status file
  // written as the download began); when a part of those files is there already, what the first
  // report has still missing and has fetched. The report's sizes are cut to a tenth of their
  // unit: only a part larger than what the two lose counts, and what has come counts once it
  // is more than the remaining size loses.
  local rest = bytes_of(t.rest, t.rest_m)
  local precision = bytes_of(0.1, t.rest_m)
  if (demo.need < 0)
  {
    local seen = rest + bytes_of(t.downloaded, t.downloaded_m)
    local cut = precision + bytes_of(0.1, t.downloaded_m)
    demo.need = demo.need_files >= 0 && seen + cut >= demo.need_files ? demo.need_files : seen
  }
  demo.got = demo.need - rest >= precision ? demo.need - rest : 0.0
  local now = getTimeDiff(false)
  // The rate comes from the exact bytes still missing: the scaled sizes move in tenths of their
  // unit, a tenth of a GB being ten seconds at 10 MB/s.
  local missing = t.rest_bytes.tofloat()
  local previous = demo.samples.len() > 0 ? demo.samples[demo.samples.len() - 1][1] : missing
  demo.missing = missing
  demo.samples.append([now, missing])
  while (demo.samples.len() > 2 && now - demo.samples[1][0] >= RATE_WINDOW)
    demo.samples.remove(0)
  // The rate shown: 0 as soon as nothing arrived over the window, else the measurements smoothed.
  local measured = recent_rate()
  demo.rate = measured <= 0 || demo.rate <= 0 ? measured : demo.rate + RATE_SMOOTHING * (measured - demo.rate)
  demo.peers = t.p2p_seeds
  demo.web_seeds = t.http_seeds
  if (t.source_error != "")
    demo.source_error = t.source_error
  // Quiet: nothing arrived since the last report. Unreached: no source connected while quiet.
  if (missing < previous)
  {
    demo.quiet_since = now
    demo.unreached = false
  }
  else if (demo.peers + demo.web_seeds == 0)
    demo.unreached = true
  // 100% only once the transfer is done (its last files are still being written).
  local percent = demo.need > 0 ? (demo.got * 100.0 / demo.need).tointeger() : 0
  show_progress(percent < 99 ? percent : 99)
  show_transfer_line()
  if (demo.action == "install" && (demo.partial == null || demo.partial.percent != "" + demo.percent))
    note_install("" + demo.percent)
}

// A transfer ended: the bar is full and the line says what it fetched and how long it took;
// a transfer too fast for the network reports still prints one progress line on the terminal.
function progress_end(what)
{
  if (demo.lines == 0)
  {
    // The transfer is over, so the line's figure is its whole.
    demo_log(demo.action + " 100%  (done before the first network report)")
    demo.lines++
  }
  local took = time_text(getTimeDiff(false) - demo.started)
  if (demo.need >= 0)
  {
    show_result(tr("demo/fetched_in", { size = size_text(demo.need), time = took }))
    demo_log(what + " in " + took + " (" + size_text(demo.need) + ")")
  }
  else
  {
    show_result(tr("demo/done_in", { time = took }))
    demo_log(what + " in " + took)
  }
}

// ---- the project's closures -------------------------------------------------------------------

// Progress in percent of a check or an uninstall (called only when the whole percent changes);
// 100% waits for the action's result.
function on_progress(percent)
{
  show_progress(percent < 99 ? percent : 99)
}

// An action's result: a full bar and the line that says how it ended.
function show_result(line)
{
  show_progress(100)
  show_line(line)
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
  // The download begins: the status file now says which files it completes.
  if (demo.transfer && state == VY2_STATE_DOWNLOADING && demo.need_files < 0)
  {
    local counts = file_counts()
    if (counts != null)
      demo.need_files = counts.fetch
  }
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

// A content pack is complete; "-" names the game's files outside every pack.
function on_pack(name)
{
  demo_log(name == "-" ? "the game's base files are complete" : "content pack " + name + " complete")
}

// The closures of a download or an update, as updateGameVersion takes them. The bar follows
// the network reports, so the downloader's own percentage is not shown.
function transfer_closures(done)
{
  return {
    progress = null
    state = on_state
    done = done
    error = on_error
    status = on_net_status
    pack = on_pack
  }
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
  updateVyp(GAME_DIR, PROJECT, "", null, on_state, function(...) {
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
    show_status(tr("demo/installing", { version = demo.version }))
    demo_log("installing version " + demo.version + " into " + GAME_DIR + " from " + SEED)
    transfer_begins()
    note_install("")
    downloadFiles(GAME_DIR, PROJECT, null, on_state, function() {
      drop_install_note()
      transfer_done("download done", function() { start_verify(on_installed_and_verified) })
    }, on_error, on_net_status, on_pack)
  })
}

function on_installed_and_verified(counts)
{
  if (demo.job == "running")
    publish_next_version()
  else
  {
    end_action(installed_status(), match_text(counts))
    demo_log("install done: version " + demo.version + " installed, " + match_log(counts))
  }
}

// Compares every file of the installed version with the manifest (sizes and times); verified()
// goes on with the counts of the status file.
function start_verify(verified)
{
  begin("verify")
  show_status(tr("demo/verifying"))
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
    {
      local counts = file_counts()
      show_result(match_text(counts))
      demo_log(match_log(counts))
      verified(counts)
    }
    else
      demo_log("the check found files that differ from the manifest")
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
      demo_log("the update service has a newer game version")
      next()
    }
    else
      fail("the service announced no new version after publishing one")
  }, 0)
}

function start_update()
{
  begin("update")
  show_status(tr("demo/downloading_vyp"))
  fetch_manifest(function() {
    show_status(tr("demo/updating", { version = demo.version }))
    demo_log("updating to version " + demo.version)
    transfer_begins()
    updateGameVersion(GAME_DIR, PROJECT, transfer_closures(function() {
      transfer_done("update done", function() {
        start_verify(function(counts) { finish_job(true, "", match_text(counts)) })
      })
    }))
  })
}

// Check: every file's size and time against the manifest; files that differ are downloaded
// again (an update of the installed version), then checked again.
function start_check()
{
  begin("check")
  show_status(tr("demo/verifying"))
  checkFilesFast(GAME_DIR, PROJECT, on_progress, function(ok) {
    if (ok)
    {
      local counts = file_counts()
      drop_install_note()
      demo_log("check: " + match_log(counts))
      show_progress(100)
      end_action(installed_status(), match_text(counts))
    }
  }, start_repair)
}

function start_repair()
{
  local counts = file_counts()
  demo.differed = counts == null ? 0 : counts.differ
  local differ = count_text(demo.differed, "demo/file_differs", "demo/files_differ")
  demo_log("check: " + (demo.differed == 1 ? "1 file differs" : demo.differed + " files differ") +
    " from the manifest, repairing")
  begin("repair")
  show_status(tr("demo/repairing", { what = differ }))
  transfer_begins()
  updateGameVersion(GAME_DIR, PROJECT, transfer_closures(function() {
    transfer_done("repair done", function() {
      start_verify(function(counts) {
        local line = count_text(demo.differed, "demo/file_repaired", "demo/files_repaired") + " · " + match_text(counts)
        demo_log("check: " + (demo.differed == 1 ? "1 file" : demo.differed + " files") + " repaired, " +
          match_log(counts))
        drop_install_note()
        end_action(installed_status(), line)
      })
    })
  }))
}

// Uninstall: the game's files. Its manifests stay in the game folder; the note marked
// "uninstalled" beside them keeps the game from counting as installed at the next start.
function start_uninstall()
{
  begin("uninstall")
  show_status(tr("demo/uninstalling"))
  uninstallGame(GAME_DIR, PROJECT, on_progress, function() {
    demo.installed = false
    demo.version = ""
    note_uninstall()
    clear_progress()
    // What stays in the game folder: the uninstall removes only the files the manifest lists, so
    // the files that are not the game's stay, and the manifests with them.
    local manifests = vypExist(GAME_DIR, PROJECT)
    end_action(tr("demo/not_installed"), tr(manifests ? "demo/kept_manifests" : "demo/kept_others"))
    demo_log("uninstall done; kept in " + GAME_DIR + ": " + (manifests ? "the manifests and " : "") +
      "the files that are not the game's")
  }, on_error)
}

// ---- news ---------------------------------------------------------------------------------------

// The carousel's slides, the first one on show at once (the carousel takes new slides only at
// its next turn, up to 15 s later).
function show_slides(html)
{
  setHtml("carousel", html)
  setControlState("slide_first", STATE_CURRENT, 0)
}

// The service answers one item a line: "date<TAB>title<TAB>text". Its texts are shown as text.
function on_news(answer)
{
  if (answer == null)
  {
    setText("news", tr("demo/news_none"))
    show_slides("<div class=\"slide\" id=\"slide_first\">" + html_text(tr("demo/news_none")) + "</div>")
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
    html += "<div class=\"item\"><span class=\"date\">" + html_text(f[0]) + "</span><span class=\"text\"><b>" +
      html_text(f[1]) + "</b> " + html_text(f[2]) + "</span></div>"
    slides += "<div class=\"slide\"" + (count == 0 ? " id=\"slide_first\"" : "") + ">" + html_text(f[1]) + "</div>"
    ++count
  }
  if (count > 0)
  {
    setHtml("news", html)
    show_slides(slides)
  }
  else
  {
    setText("news", tr("demo/news_none"))
    show_slides("<div class=\"slide\" id=\"slide_first\">" + html_text(tr("demo/news_none")) + "</div>")
  }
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

  // A version in the game folder from an earlier start, whole or a stopped first install; the
  // manifests an uninstall kept count for none.
  local note = load_install_note()
  demo.installed = vypExist(GAME_DIR, PROJECT) && (note == null || !note.getBool("uninstalled", false))
  if (demo.installed)
  {
    demo.version = getLocalGameVersion(GAME_DIR, PROJECT)
    demo.partial = read_install_note(note)
    show_status(installed_status())
  }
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
      demo_log(newer ? "a newer launcher is available" : "the launcher is current")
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
    demo_log("a newer launcher is ready")
  }
  // The periodic game version check found a newer game version.
  if (needRestartLauncher && !demo.told_game_update)
  {
    demo.told_game_update = true
    demo_log("the update service has a newer game version")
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

// Uninstall removes the whole game at once: the page asks first.
function onUninstallClick()
{
  demo_log("button: uninstall (asks first)")
  local counts = file_counts()
  local size = counts == null ? "" : " (" + size_text(counts.bytes) + ")"
  ask(tr("demo/ask_uninstall", { size = size, folder = GAME_DIR }), tr("demo/uninstall"),
    function() {
      demo_log("uninstall: confirmed")
      start_uninstall()
    })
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
    if (demo.need >= 0)
    {
      show_line(sizes_text() + " · " + tr("demo/paused_line"))
      demo_log(demo.action + " paused at " + demo.percent + "%  (" + size_text(demo.got) + " / " + size_text(demo.need) + ")")
    }
    else
    {
      show_line(tr("demo/paused_line"))
      demo_log(demo.action + " paused at " + demo.percent + "%")
    }
  }
  else if (demo.paused && resumeDownload(GAME_DIR, PROJECT))
  {
    demo.paused = false
    setText("btn_pause", tr("demo/pause"))
    // The samples before the pause say nothing about the rate now, nor its quiet about the sources.
    demo.samples = []
    demo.rate = -1.0
    demo.quiet_since = getTimeDiff(false)
    demo.unreached = false
    show_status(demo.state_key != "" ? tr(demo.state_key) : tr("demo/downloading"))
    show_line(demo.need >= 0 ? sizes_text() + " · " + tr("demo/rate_unknown") : "")
    demo_log("button: resume")
  }
}

// The launcher's orderly quit (onApplicationExit is called on the way); while an action runs
// the page asks first, since the quit stops it.
function onQuitClick()
{
  if (demo.action == "idle")
  {
    demo_log("button: quit")
    exit()
    return
  }
  demo_log("button: quit (" + demo.action + " under way: asks first)")
  ask(quit_question(), tr("demo/quit"), function() {
    demo_log("quit: confirmed")
    exit()
  })
  demo.asking_quit = true
}

function onConfirmYes()
{
  local yes = demo.on_yes
  close_question()
  if (yes != null)
    yes()
}

function onConfirmNo()
{
  demo_log("the question was answered with cancel: nothing changes")
  close_question()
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
