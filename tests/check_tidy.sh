#!/bin/sh
# clang-tidy's checks of .clang-tidy over the sources of a build, from its
# compile commands: check_tidy.sh CLANG-TIDY BUILD-FOLDER COMPILER SOURCE...
# A MinGW build's commands name GCC's cross compiler, whose own headers
# clang cannot read: clang is told the target and given the C++ library's
# and MinGW's headers, and takes its own for the rest.
set -eu
tidy=$1 build=$2 compiler=$3
shift 3
case $(basename "$compiler") in
  *-w64-mingw32-*)
    # In the compiler's order, the C++ library's before MinGW's, as its
    # headers' #include_next needs them.
    target=$(basename "$compiler" | sed 's/-g++.*//')
    dirs=$("$compiler" -E -x c++ - -v </dev/null 2>&1 |
           sed -n '/<\.\.\.> search starts here/,/End of search list/p' | grep '^ /' | grep '/c++')
    extra="--extra-arg=--target=$target --extra-arg=-nostdlibinc"
    for dir in $dirs /usr/"$target"/include; do extra="$extra --extra-arg=-isystem$dir"; done
    # shellcheck disable=SC2086 # the words of $extra are meant apart
    set -- $extra "$@"
    ;;
esac
exec "$tidy" -p "$build" --quiet "$@"
