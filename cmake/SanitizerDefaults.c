/* The sanitizers' defaults for every program of a QUILLON_SANITIZE build
 * (cmake/Sanitize.cmake). The runtime asks for them at start; options given
 * in ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS still come on top. */

const char* __asan_default_options(void);
const char* __lsan_default_suppressions(void);
const char* __ubsan_default_options(void);

const char* __asan_default_options(void) { return "detect_stack_use_after_return=1"; }

const char* __ubsan_default_options(void) { return "print_stacktrace=1"; }

/* Leaks of the libraries below us that we cannot mend, one library a line,
 * each matched by its own module so that a leak of ours still shows. */
const char* __lsan_default_suppressions(void) {
    return
        /* fontconfig: the configuration it parses from fonts.conf when Qt's
         * font database first loads it (FcInitLoadConfigAndFonts) is kept for
         * the life of the process and never freed, since Qt never calls
         * FcFini. Its own allocations, so its stack starts in the library. */
        "leak:libfontconfig.so\n";
}
