// The record saved for the form; blank OAuth fields are left out, not stored empty.
export function serverConfig(form, editing, now = new Date()) {
  const config = { id: editing?.id ?? crypto.randomUUID(), name: form.name, server_url: form.serverUrl };
  const clientId = form.oauthClientId.trim();
  const clientSecret = form.oauthClientSecret.trim();
  if (clientId) config.oauth_client_id = clientId;
  if (clientSecret) config.oauth_client_secret = clientSecret;
  config.enabled = editing ? editing.enabled : true;
  config.created_at = editing?.created_at ?? now.toISOString();
  config.updated_at = now.toISOString();
  return config;
}
