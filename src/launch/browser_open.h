// Opening the user's browser on the launch URL, and telling the user when
// no browser could be started.
#pragma once

// Starts the browser on url (process_launch_browser). Where no opener could
// be started (none found, or its start failed), says so once on standard
// error with the system's reason and url to open by hand:
//   no browser started (REASON); open URL by hand
// The opener's own later failure (no desktop, no default browser) is not
// seen, and nothing is said then.
void browser_open(const char *url);
