#!/usr/bin/env bash
# tobrel-testhost invoke: answers on stdout with status 0, rejections on stderr with status 1.
set -u
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
fails=0
expect() {  # name args want_status want_stderr want_stdout
  local out err status
  out=$("$H" invoke "$1" "$2" 2>/tmp/testhost-err.$$); status=$?
  err=$(cat /tmp/testhost-err.$$); rm -f /tmp/testhost-err.$$
  if [ "$status" != "$3" ] || [ "$err" != "$4" ] || [ "$out" != "$5" ]; then
    echo "FAIL: $1 $2 -> status $status, stderr '$err', stdout '$out'"; fails=$((fails + 1))
  fi
}
expect Save_project '{}' 1 "Command Save_project not found" ""
expect save_projects '{}' 1 "Command save_projects not found" ""
expect save_project '{}' 1 "invalid args \`path\` for command \`save_project\`: command save_project missing required key path" ""
expect get_default_project_path '{"mediaPath": 5}' 1 "invalid args \`mediaPath\` for command \`get_default_project_path\`: invalid type: integer \`5\`, expected a string" ""
expect warm_edge_model '{}' 0 "" "null"
expect generate_and_export '{}' 1 "invalid args \`exportDir\` for command \`generate_and_export\`: command generate_and_export missing required key exportDir" ""
echo "testhost invoke: $((6 - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
