// Loaded only when the page runs in an ordinary browser and the user tests the
// connection: one tiny chat request straight to the hosted endpoint.
export async function testHostedConnection(baseUrl, apiKey, model) {
  try {
    const response = await fetch(`${baseUrl}/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body: JSON.stringify({ model, max_tokens: 10, messages: [{ role: 'user', content: 'Hi' }] }),
    });
    if (response.ok) return 'success';
    let message;
    try {
      message = (await response.json())?.error?.message;
    } catch {
      message = undefined;
    }
    return `Error: ${message || response.status}`;
  } catch (err) {
    return `Error: ${err?.message || 'Unknown error'}`;
  }
}
