// Counts the theme handles of the process that OpenThemeData opened and CloseThemeData has
// not closed yet, so that the soak can tell a theme left open from one given back.
#pragma once

bool InstallThemeCount();
long OpenThemeCount();
