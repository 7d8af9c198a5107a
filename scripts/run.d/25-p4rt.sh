# P4 device library stand-in: the platform supports runtime control and the
# library reports devices 1 (node 0 NPU 0) and 2 (node 0 NPU 1) to tessald.
# Drive the hardware side with "$TESSA_BIN/p4rt_ctl" (see its usage line).
mkdir -p "$TESSA_ROOT/etc"
p4rt_conf="$TESSA_ROOT/etc/platform.conf"
grep -q '^p4rt_supported=' "$p4rt_conf" 2>/dev/null || echo "p4rt_supported=1" >>"$p4rt_conf"
grep -q '^p4rt_devices=' "$p4rt_conf" 2>/dev/null || echo "p4rt_devices=1:0:0,2:0:1" >>"$p4rt_conf"
