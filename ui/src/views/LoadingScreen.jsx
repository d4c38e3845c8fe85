export default function LoadingScreen() {
  return (
    <div class="loading-screen">
      <h1 class="display">Tarvelon AI Nokrem</h1>
      <p>Loading...</p>
    </div>
  );
}
