// The two fixed vocabularies: theme names and photo skin names.
#pragma once

// Twenty theme names separated by single spaces; the first is the default.
extern const char THEME_NAMES[];
// One hundred skin names, each followed by exactly one space.
extern const char SKIN_NAMES[];

// 1 when value is one whole theme name, else 0.
int valid_theme(const char *value);
// 1 when value is one whole skin name or the empty text, else 0.
int valid_skin(const char *value);

// Writes the theme names on one line to standard output.
void list_themes(void);
// Writes the skin names, one per line, to standard output.
void list_skins(void);
