"""The OpenAPI documents the stand-in server serves: v3 per group-version
(kubectl 1.29 and later) and one v2 document (kubectl 1.27 and 1.28), both
built from the table of kinds and one set of schemas.

The built-in kinds' schemas are generated from Kubernetes' published API
(schema_table.json, see gen_schemas.py); a custom kind's is its
definition's own; a kind neither has is open (any spec and status). They
are kept in the v3 form; `v2_schema` turns one into the v2 form."""

import json
import os
import re
import uuid

import kinds

META = "io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"
V3_REF = "#/components/schemas/"
V2_REF = "#/definitions/"
PRESERVE = "x-kubernetes-preserve-unknown-fields"
ANY_OBJECT = {"type": "object", PRESERVE: True}
STRING = {"type": "string"}
REFERENCE = re.compile(r'"#/components/schemas/([^"]+)"')


def _v3(schema):
    """The v3 form of a table schema: a reference becomes an allOf of it, as
    a real server writes it, keeping the extensions beside it."""
    if not isinstance(schema, dict):
        return schema
    out = {}
    for key, value in schema.items():
        if key == "$ref":
            out["allOf"] = [{"$ref": V3_REF + value[len(V2_REF):]}]
        elif key == "properties":
            out[key] = {n: _v3(s) for n, s in value.items()}
        elif key in ("items", "additionalProperties"):
            out[key] = _v3(value)
        else:
            out[key] = value
    return out


# The built-in kinds' schemas and all they refer to, generated from a
# published Kubernetes OpenAPI document by gen_schemas.py.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema_table.json")) as f:
    TABLE = json.load(f)
DEFINITIONS = {n: _v3(s) for n, s in TABLE["definitions"].items()}


def resolve(schema):
    """The definition an allOf reference names, else the schema itself."""
    if isinstance(schema, dict) and len(schema.get("allOf") or ()) == 1:
        name = schema["allOf"][0].get("$ref", "")[len(V3_REF):]
        if name in DEFINITIONS:
            return DEFINITIONS[name]
    return schema


def _loose(k):
    """The schema of a kind the table has not (a custom one without a
    schema, or one newer than the table's release)."""
    props = {"apiVersion": STRING, "kind": STRING,
             "metadata": {"allOf": [{"$ref": V3_REF + META}]}}
    if k.body != "custom":
        props.update(spec=ANY_OBJECT, status=ANY_OBJECT)
    schema = {"type": "object", "properties": props}
    if k.body == "custom":
        schema[PRESERVE] = True
    return schema


def v3_schema(k):
    """A kind's schema as the v3 document carries it: for a custom kind, its
    definition's own schema with the common metadata put in."""
    if k.body == "custom" and k.schema:
        schema = dict(k.schema, **{"x-kubernetes-group-version-kind": [k.gvk()]})
        schema["properties"] = dict(schema.get("properties") or {}, metadata={
            "allOf": [{"$ref": V3_REF + META}]})
        return schema
    schema = DEFINITIONS.get(k.schema_name) if k.body != "custom" else None
    return dict(schema or _loose(k), **{"x-kubernetes-group-version-kind": [k.gvk()]})


def field_schema(k):
    """The schema by which the server types and merges a kind's fields (the
    v3 form; for a custom kind, its definition's own)."""
    return v3_schema(k)


def schemas(served=None, custom_loose=False):
    """The schemas of the served kinds (those of `served`, else all) and
    every definition they refer to, by name, in the v3 form. custom_loose
    gives custom kinds the open schema the v2 document carries for them."""
    result = {k.schema_name: dict(_loose(k), **{"x-kubernetes-group-version-kind": [k.gvk()]})
              if custom_loose and k.body == "custom" else v3_schema(k)
              for k in (served or kinds.KINDS)}
    todo = list(result.values())
    while todo:
        for name in REFERENCE.findall(json.dumps(todo.pop())):
            if name not in result:
                result[name] = DEFINITIONS[name]
                todo.append(result[name])
    return result


QUERY_PARAMETERS = ("dryRun", "fieldManager", "fieldValidation", "pretty")
# The patch bodies the server takes. A custom kind takes no strategic merge
# patch, as on a real server.
APPLY_PATCH = "application/apply-patch+yaml"
JSON_PATCH = "application/json-patch+json"
PATCH_TYPES = ("application/json-patch+json", "application/merge-patch+json",
               "application/strategic-merge-patch+json", APPLY_PATCH)


def patch_types(k):
    """The patch bodies a kind takes; kubectl picks its patch by them."""
    return [t for t in PATCH_TYPES if k.body != "custom" or "strategic" not in t]


def operation_id(k, verb):
    scope = "Namespaced" if k.namespaced else ""
    group = "".join(part.capitalize() for part in k.group.split(".")[:1])
    return verb + group + k.version.capitalize() + scope + k.kind


def operations(k):
    """{path: {method: verb}} of one kind: create on the collection; read,
    patch and delete on an object."""
    collection = k.collection_path()
    return {collection: {"post": "create"},
            collection + "/{name}": {"get": "read", "patch": "patch", "delete": "delete"}}


def _v3_operation(k, method, verb):
    ref = {"$ref": V3_REF + k.schema_name}
    op = {
        "operationId": operation_id(k, verb),
        "parameters": [{"name": n, "in": "query", "schema": {"type": "string",
                                                               "uniqueItems": True}}
                       for n in QUERY_PARAMETERS],
        "responses": {"200": {"description": "OK",
                              "content": {"application/json": {"schema": ref}}}},
        "x-kubernetes-action": method,
        "x-kubernetes-group-version-kind": k.gvk(),
    }
    if method == "post":
        op["requestBody"] = {"content": {"application/json": {"schema": ref}}, "required": True}
    elif method == "patch":
        op["requestBody"] = {"content": {t: {"schema": {"type": "object"}} for t in patch_types(k)},
                             "required": True}
    return op


def v3_document(group_version):
    paths = {}
    for k in kinds.kinds_of(group_version):
        for path, methods in operations(k).items():
            paths[path] = {m: _v3_operation(k, m, verb) for m, verb in methods.items()}
    found = schemas(kinds.kinds_of(group_version))
    return {
        "openapi": "3.0.0",
        "info": {"title": "Kubernetes", "version": "v1"},
        "paths": paths,
        "components": {"schemas": found},
    }


def v3_root():
    """The index of v3 documents. Each hash names the document's content, so a
    client's cached copy goes stale when a definition changes its kinds."""
    paths = {}
    for gv in kinds.group_versions():
        key = kinds.prefix_of(gv)[1:]
        content = json.dumps(v3_document(gv), sort_keys=True)
        paths[key] = {"serverRelativeURL": "/openapi/v3/%s?hash=%s" % (key, uuid.uuid5(
            uuid.NAMESPACE_URL, content).hex.upper())}
    return {"paths": paths}


def v2_schema(schema):
    """The v2 form of a v3 schema: references point into the definitions, and
    an object without declared fields carries no type, so kubectl reads it as
    "anything" rather than as a map it would have to look into."""
    if not isinstance(schema, dict):
        return schema
    result = {}
    for key, value in schema.items():
        if key == "allOf":
            [ref] = value
            result["$ref"] = V2_REF + ref["$ref"][len(V3_REF):]
        elif key == "properties":
            result[key] = {n: v2_schema(s) for n, s in value.items()}
        elif key in ("items", "additionalProperties"):
            result[key] = v2_schema(value)
        else:
            result[key] = value
    if result.get("type") == "object" and "properties" not in result \
            and "additionalProperties" not in result:
        del result["type"]
    return result


def _v2_operation(k, method, verb):
    op = {
        "operationId": operation_id(k, verb),
        "parameters": [{"name": n, "in": "query", "type": "string", "uniqueItems": True}
                       for n in QUERY_PARAMETERS],
        "responses": {"200": {"description": "OK",
                              "schema": {"$ref": V2_REF + k.schema_name}}},
        "x-kubernetes-action": method,
        "x-kubernetes-group-version-kind": k.gvk(),
    }
    if method == "patch":
        op["consumes"] = patch_types(k)
    return op


def v2_document():
    paths = {}
    for k in kinds.KINDS:
        for path, methods in operations(k).items():
            paths[path] = {m: _v2_operation(k, m, verb) for m, verb in methods.items()}
    return {
        "swagger": "2.0",
        "info": {"title": "Kubernetes", "version": "v1"},
        "paths": paths,
        "definitions": {n: v2_schema(s) for n, s in schemas(custom_loose=True).items()},
    }
