/* The GTK modules a desktop asks every GTK program to load (GTK_MODULES,
 * which the browser passes on to the host): one that is not installed makes
 * GTK print "Failed to load module" on standard error, which the browser
 * copies into its log. */
#pragma once

/* Keeps in GTK_MODULES only the modules installed in GTK 3's module
 * folders (those of GTK_PATH, then GTK's own), in their order, without
 * "gail" and "atk-bridge", which GTK 3 has built in (and says so when it
 * finds them installed); unsets it when none is left. Call before gtk_init, while no other thread reads the
 * environment. */
void cinderwick_keep_installed_gtk_modules(void);
