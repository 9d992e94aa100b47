// The user asking the running program to stop: an interrupt (Ctrl-C), a
// terminate or a hang-up request. Once caught, a request ends nothing by
// itself: the program polls stopWanted() where it can end cleanly (before
// a track, between pieces of a copy or a conversion), ends its work as a
// full card ends it, and exits with stopStatus(). A second request while
// it ends exits at once, with the first one's status; what the card holds
// then is what a kill leaves.
//
// Every system's way of asking lives in stop_request.cpp alone, behind
// this interface (signals here; a console's control events on a system
// that has them instead).
//
// The one piece of process-wide state the program has is here: the request
// noted so far. What notes it (a signal handler) takes no argument and may
// run at any moment on any thread, so it can reach nothing but such a
// flag; it is one lock-free atomic, written by the handler alone.
#pragma once

// What the user asked for.
enum class stopCause { none, interrupt, terminate, hangUp };

// Catches the stop requests from now on, for the life of the process; a
// request the program was started ignoring (nohup, a background job) stays
// ignored.
void catchStopRequests();
// The first request made since they were caught; none when none was.
stopCause stopRequested();
// True once a request was made. A plain function, so that code that knows
// nothing of this header (the audio module) can be handed it to poll.
bool stopWanted();
// The exit status of a run that cause stopped: 130 for an interrupt, 143
// for a terminate request, 129 for a hang-up (as a shell reports a process
// ended by that signal); 0 for none.
int stopStatus(stopCause cause);
