#-------------------------------------------------------------------------
# TITLE: 
#    %package.tcl
#
# PROJECT:
#    %project: %description
#
# DESCRIPTION:
#    %package(n): Implementation File
#
#-------------------------------------------------------------------------

#-------------------------------------------------------------------------
# Exported Commands

namespace eval ::%package {
    namespace export \
        hello
}

#-------------------------------------------------------------------------
# Commands

# hello args
#
# Dummy procedure

proc ::%package::hello {arglist} {
    puts "Hello, world!"
    puts "Args: <$arglist>"
}
