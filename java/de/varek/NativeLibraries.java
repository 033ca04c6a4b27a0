package de.varek;

import java.io.File;

/**
 * Loads the native libraries of this package's classes. Each directory of
 * java.library.path is searched in order for the library under its soname
 * ("libnubokrn4j.so.4", the name a runtime package installs) and then under its
 * plain name ("libnubokrn4j.so", the link a development package or a build
 * directory adds); the first file found is loaded. With neither anywhere on that
 * path, System.loadLibrary has the last word (and names the library when it
 * fails).
 */
final class NativeLibraries {
    private NativeLibraries() {}

    /** Loads lib{name}.so.{major}, else lib{name}.so, from java.library.path. */
    static void load(String name, int major) {
        final String plain = System.mapLibraryName(name);
        final String[] files = {plain + "." + major, plain};
        for (String directory : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            for (String file : files) {
                final File candidate = new File(directory.isEmpty() ? "." : directory, file);
                if (candidate.isFile()) {
                    System.load(candidate.getAbsolutePath());
                    return;
                }
            }
        }
        System.loadLibrary(name);
    }
}
