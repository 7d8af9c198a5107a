# The service-layer library of tessald programs its routes into coprin4 and
# coprin6 (started by an earlier fragment); it reports ready once bound to both.
export SLAPI_BACKEND=rib
