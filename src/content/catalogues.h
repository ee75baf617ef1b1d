// The two fixed vocabularies: theme names and photo skin names, and the
// checks and listings of the command line.
#pragma once

// Twenty theme names separated by single spaces; the first is the default.
extern const char THEME_NAMES[];
// One hundred skin names, each followed by exactly one space.
extern const char SKIN_NAMES[];

// Whether value is one whole theme name.
bool theme_is_valid(const char *value);
// Whether value is one whole skin name or the empty text.
bool skin_is_valid(const char *value);

// Writes the theme names on one line to standard output.
void list_themes(void);
// Writes the skin names, one per line, to standard output.
void list_skins(void);
