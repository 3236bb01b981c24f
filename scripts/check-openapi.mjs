#!/usr/bin/env node
// Validates the OpenAPI document with an independent validator (@apidevtools/swagger-parser:
// the OpenAPI 3.0 schema, every $ref resolvable) and then holds its fixed parts: info,
// the one server entry, the security schemes, the named schemas, the tags with their
// operation counts, and which operations need no credentials. Which paths and methods
// exist is checked against the route table by the C++ integration tests.
// Usage: node scripts/check-openapi.mjs [path/to/openapi.yaml]
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import SwaggerParser from "@apidevtools/swagger-parser";

const here = path.dirname(fileURLToPath(import.meta.url));
const file = process.argv[2] ?? path.join(here, "..", "src", "docs", "swagger", "openapi.yaml");
const devServer = "http://localhost:8080";

const problems = [];
const expect = (ok, what) => { if (!ok) problems.push(what); };

try {
  // validate() dereferences in place, so the fixed parts are read from a separate parse.
  await SwaggerParser.validate(file);
} catch (e) {
  console.error(`check-openapi: ${file}: ${e.message}`);
  process.exit(1);
}
const doc = await SwaggerParser.parse(file);
const text = readFileSync(file, "utf8");

expect(doc.openapi === "3.0.3", `openapi is ${doc.openapi}, want 3.0.3`);
expect(doc.info?.description === "API backend for TR-069 device management (FiberHome, Huawei, ZTE)", "info.description");
expect(doc.info?.version === "1.0.0", "info.version");
expect(doc.info?.contact?.name === "Developer", "info.contact.name");
expect(doc.servers?.length === 1 && doc.servers[0].url === devServer &&
       doc.servers[0].description === "Local development", "servers: one entry, the development server");
// The service rewrites every occurrence of this text, so it must mean nothing but the server.
expect(text.split(devServer).length === 2, `${devServer} must occur exactly once`);

const schemes = doc.components?.securitySchemes ?? {};
expect(schemes.BearerAuth?.type === "http" && schemes.BearerAuth?.scheme === "bearer" &&
       schemes.BearerAuth?.bearerFormat === "JWT", "BearerAuth: HTTP bearer, JWT");
expect(schemes.ApiKeyAuth?.type === "apiKey" && schemes.ApiKeyAuth?.in === "header" &&
       schemes.ApiKeyAuth?.name === "X-API-Key", "ApiKeyAuth: header X-API-Key");
const global = JSON.stringify(doc.security ?? []);
expect(global === JSON.stringify([{ BearerAuth: [] }, { ApiKeyAuth: [] }]), `global security accepts either scheme (${global})`);

const named = ["ErrorResponse", "LoginRequest", "LoginResponse", "Device", "DeviceListResponse", "WLANProfile",
  "WANConfig", "ACLRule", "LANHost", "DeviceDetailResponse", "ChangeWiFiRequest", "ChangeSSIDRequest",
  "SuccessMessageResponse", "WANProvisioningRequest", "VerifiedParam", "WANProvisioningResponse",
  "ACLGlobalRequest", "ACLRuleRequest", "WLANEnableRequest", "WLANSSIDRequest", "WLANPasswordRequest",
  "WLANHiddenRequest", "WLANParameterRequest", "DebugSetParameterRequest", "AddressingTypeRequest", "HostsResponse"];
for (const s of named) expect(doc.components?.schemas?.[s], `schema ${s} missing`);

const wantTags = { "Authentication": 1, "Devices": 6, "Provisioning": 2, "WLAN (Legacy)": 4, "Debug": 1,
  "WAN (Legacy)": 6, "Diagnostics": 6, "WAN Provisioning": 9, "ACL (FiberHome)": 4, "Hosts": 2, "WLAN": 4,
  "WLAN Parameters": 16 };
const counts = {};
const open = [];
const operationIds = new Set();
const methods = ["get", "put", "post", "delete", "patch", "head", "options", "trace"];
for (const [p, item] of Object.entries(doc.paths ?? {})) {
  for (const m of methods) {
    const op = item[m];
    if (!op) continue;
    expect(op.tags?.length === 1, `${m.toUpperCase()} ${p}: exactly one tag`);
    // The viewer's deep links are built from operation ids.
    expect(op.operationId && !operationIds.has(op.operationId), `${m.toUpperCase()} ${p}: missing or repeated operationId`);
    operationIds.add(op.operationId);
    for (const t of op.tags ?? []) counts[t] = (counts[t] ?? 0) + 1;
    if (Array.isArray(op.security) && op.security.length === 0) open.push(`${m.toUpperCase()} ${p}`);
    else expect(op.security === undefined, `${m.toUpperCase()} ${p}: security must be the global one or []`);
  }
}
for (const [t, n] of Object.entries(wantTags)) expect(counts[t] === n, `tag "${t}": ${counts[t] ?? 0} operations, want ${n}`);
for (const t of Object.keys(counts)) expect(t in wantTags, `unexpected tag "${t}"`);
expect(JSON.stringify((doc.tags ?? []).map((t) => t.name)) === JSON.stringify(Object.keys(wantTags)), "tags list in the documented order");
expect(JSON.stringify(open.sort()) === JSON.stringify(["GET /api/devices/diag/download", "POST /api/auth/login",
  "POST /api/devices/diag/upload"]), `operations without credentials: ${open.join(", ")}`);

if (problems.length) {
  for (const p of problems) console.error(`check-openapi: ${file}: ${p}`);
  process.exit(1);
}
const ops = Object.values(counts).reduce((a, b) => a + b, 0);
console.log(`check-openapi: ${path.basename(file)} valid OpenAPI ${doc.openapi}, ${Object.keys(doc.paths).length} paths, ${ops} operations`);
