// The process-wide account session the launcher creates at init and releases at exit; the
// script functions that ask the update service through it reach it here. Main thread only.
#pragma once

class IVyplex2Session;

// Null until the launcher has created it (and again after it has been released).
IVyplex2Session *launcher_session();
void set_launcher_session(IVyplex2Session *session);
