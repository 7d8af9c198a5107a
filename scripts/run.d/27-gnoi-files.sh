# The gNOI File service's corner of the runtime root: the disk its paths
# name ("harddisk:" is /misc/disk1) and the profile whose umask Stat reports.
mkdir -p "$TESSA_ROOT/misc/disk1" "$TESSA_ROOT/etc"
[ -e "$TESSA_ROOT/etc/profile" ] || printf 'umask 022\n' > "$TESSA_ROOT/etc/profile"
