// The terminal face's side of the folder lock: says on standard error what stands in the way.
#pragma once

// Takes the program folder's lock for this run. False, after saying that another tessel runs in
// the folder and `consequence`, when one does. A lock file that cannot be made is said as a
// warning and the run goes on: a folder where no file can be made cannot take a new PROXY.DAT
// from any tessel either (the save writes a new file beside the old one).
bool ClaimProgramFolder(const char* consequence);
