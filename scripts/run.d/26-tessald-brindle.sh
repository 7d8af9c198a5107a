# The secure-object store's applications for tessald: the certificate
# store's own login and a "demo" application for trying the Brindle
# service, each with a password made at random on the first run and kept
# 0600 under the runtime root (the list holds only bcrypt hashes).
mkdir -p "$TESSA_ROOT/pkg/bin" "$TESSA_ROOT/misc/config/grpc" "$TESSA_ROOT/etc/brindle"
if [ ! -s "$TESSA_ROOT/pkg/bin/brin_app_config.json" ]; then
    (umask 077
     openssl rand -hex 12 > "$TESSA_ROOT/etc/brindle/demo.password"
     certpw="$(openssl rand -hex 12)"
     printf 'tessald\n%s\n' "$certpw" > "$TESSA_ROOT/misc/config/grpc/brindle_cert.cred"
     CERTPW="$certpw" DEMOPW="$(cat "$TESSA_ROOT/etc/brindle/demo.password")" /usr/bin/python3 -W ignore -c '
import crypt, json, os
h = lambda p: crypt.crypt(p, crypt.mksalt(crypt.METHOD_BLOWFISH))
print(json.dumps({"creds": [{"username": "tessald", "password": h(os.environ["CERTPW"]), "app_id": 1},
                            {"username": "demo", "password": h(os.environ["DEMOPW"]), "app_id": 2}]}))
' > "$TESSA_ROOT/pkg/bin/brin_app_config.json")
fi
