# Sourced by the scripts and the benchmark scripts, which take their usage from the comment
# at their top: a first argument -h or --help prints it and ends; `refuse WHAT` names a
# wrong argument, prints the usage to the standard error and ends with status 2;
# `whole_number VALUE WHAT` refuses a VALUE that is not a whole number above 0.
usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
refuse() {
    echo "${0#./}: $*" >&2
    usage >&2
    exit 2
}
whole_number() { [[ "$1" =~ ^[1-9][0-9]*$ ]] || refuse "$2 must be a whole number above 0, not $1"; }
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
