// A real MCP server over the SDK's streamable HTTP transport, for the MCP client's
// tests. Usage: node server.mjs [--json] [--stateless] [--nest] [--token TOKEN] [--port N]
//   --json       answer POSTs with one JSON body instead of an event stream
//   --stateless  no sessions: a fresh server and transport for every request
//   --nest       also offer the tool "nest", whose result holds arrays nested
//                `depth` levels deep (a misbehaving server)
//   --large      also offer the tool "large", whose result holds a text of `bytes`
//                bytes (a reply larger than any client should read)
//   --token T    demand "Authorization: Bearer T" on /mcp and grant T at
//                POST /oauth/token for client_id "client", client_secret "secret"
// Prints "port=<n>" on its own line once it listens on 127.0.0.1.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const jsonReplies = flag('--json');
const stateless = flag('--stateless');
const nest = flag('--nest');
const large = flag('--large');
const token = option('--token');
const port = Number(option('--port') ?? 0);

function buildServer() {
  const server = new McpServer({ name: 'nokrem-test-server', version: '1.0.0' });
  server.registerTool(
    'echo',
    { description: 'Echoes the given text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }),
  );
  server.registerTool(
    'add',
    { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }),
  );
  server.registerTool('fail', { description: 'Always fails', inputSchema: {} }, async () => {
    throw new Error('deliberate failure');
  });
  if (nest) {
    server.registerTool(
      'nest',
      { description: 'Answers with arrays nested depth levels deep', inputSchema: { depth: z.number() } },
      async ({ depth }) => {
        let value = 'bottom';
        for (let i = 0; i < depth; i++) value = [value];
        return { content: [{ type: 'text', text: 'nested' }], structuredContent: { value } };
      },
    );
  }
  if (large) {
    server.registerTool(
      'large',
      { description: 'Answers with a text of the given size', inputSchema: { bytes: z.number() } },
      async ({ bytes }) => ({ content: [{ type: 'text', text: 'x'.repeat(bytes) }] }),
    );
  }
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function reply(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

const sessions = new Map();

async function handleMcp(req, res, body) {
  if (stateless) {
    const server = buildServer();
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: undefined,
      enableJsonResponse: jsonReplies,
    });
    res.on('close', () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
    return;
  }
  const sessionId = req.headers['mcp-session-id'];
  let transport = sessionId ? sessions.get(sessionId) : undefined;
  if (!transport) {
    if (sessionId || req.method !== 'POST' || !isInitializeRequest(body)) {
      reply(res, 400, { jsonrpc: '2.0', error: { code: -32000, message: 'Bad Request: no valid session' }, id: null });
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: jsonReplies,
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => {
      if (transport.sessionId) sessions.delete(transport.sessionId);
    };
    await buildServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
}

async function handleToken(req, res, text) {
  const form = new URLSearchParams(text);
  if (
    form.get('grant_type') === 'client_credentials' &&
    form.get('client_id') === 'client' &&
    form.get('client_secret') === 'secret'
  ) {
    reply(res, 200, { access_token: token, token_type: 'Bearer', expires_in: 3600 });
  } else {
    reply(res, 401, { error: 'invalid_client' });
  }
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const path = new URL(req.url, 'http://localhost').pathname;
    const text = await readBody(req);
    if (token && path === '/oauth/token' && req.method === 'POST') {
      await handleToken(req, res, text);
      return;
    }
    if (path !== '/mcp') {
      reply(res, 404, { error: 'not found' });
      return;
    }
    if (token && req.headers.authorization !== `Bearer ${token}`) {
      reply(res, 401, { error: 'unauthorized' });
      return;
    }
    let body;
    if (text.length > 0) {
      try {
        body = JSON.parse(text);
      } catch {
        reply(res, 400, { jsonrpc: '2.0', error: { code: -32700, message: 'Parse error' }, id: null });
        return;
      }
    }
    await handleMcp(req, res, body);
  } catch (error) {
    if (!res.headersSent) reply(res, 500, { error: String(error) });
  }
});

httpServer.listen(port, '127.0.0.1', () => {
  process.stdout.write(`port=${httpServer.address().port}\n`);
});
