# Writes check_commit.h: the commit the check program was built from, as
# BUILDINFO.txt names it, rewritten only when it changes.
execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed)
    set(commit "none (not a git checkout)")
else()
    execute_process(COMMAND git -C ${SOURCE} status --porcelain --untracked-files=no OUTPUT_VARIABLE changes
                    ERROR_QUIET)
    if(changes)
        string(APPEND commit " with uncommitted changes")
    endif()
endif()
file(WRITE ${OUTPUT}.new "#define DRVSETUP_COMMIT \"${commit}\"\n")
configure_file(${OUTPUT}.new ${OUTPUT} COPYONLY)
file(REMOVE ${OUTPUT}.new)
