import { describe, expect, it } from 'vitest';
import { serverConfig } from '../../src/lib/mcp.js';

const NOW = new Date(Date.UTC(2025, 2, 4, 5, 6, 7, 89));
const form = (over = {}) => ({ name: ' Files ', serverUrl: 'https://mcp.example.org/mcp', oauthClientId: '', oauthClientSecret: '', ...over });

describe('serverConfig', () => {
  it('makes a new enabled record without empty OAuth fields', () => {
    const config = serverConfig(form(), null, NOW);
    expect(config.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(config).toEqual({
      id: config.id,
      name: ' Files ',
      server_url: 'https://mcp.example.org/mcp',
      enabled: true,
      created_at: '2025-03-04T05:06:07.089Z',
      updated_at: '2025-03-04T05:06:07.089Z',
    });
  });

  it('keeps an edited server identity, state and creation time and trims OAuth fields', () => {
    const editing = { id: 'srv-1', enabled: false, created_at: '2024-01-01T00:00:00.000Z' };
    const config = serverConfig(form({ oauthClientId: ' cid ', oauthClientSecret: ' sec ' }), editing, NOW);
    expect(Object.keys(config)).toEqual([
      'id', 'name', 'server_url', 'oauth_client_id', 'oauth_client_secret', 'enabled', 'created_at', 'updated_at',
    ]);
    expect(config).toMatchObject({ id: 'srv-1', oauth_client_id: 'cid', oauth_client_secret: 'sec', enabled: false, created_at: '2024-01-01T00:00:00.000Z', updated_at: '2025-03-04T05:06:07.089Z' });
  });
});
