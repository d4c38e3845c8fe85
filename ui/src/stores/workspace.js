import { createSignal } from 'solid-js';

// What the user set up for the next message: the mounted folders, whether their list
// is open, and the attached image. It lives beside the task state, not inside the
// agent panel, so opening Settings, Skills or MCPs and coming back keeps it.
export function createWorkspace() {
  const [folders, setFolders] = createSignal([]);
  const [foldersOpen, setFoldersOpen] = createSignal(false);
  const [image, setImage] = createSignal(null);

  return {
    folders,
    foldersOpen,
    image,
    mountFolders(paths) {
      const fresh = paths.filter((p) => !folders().includes(p));
      setFolders([...folders(), ...fresh]);
      setFoldersOpen(true);
    },
    removeFolder: (path) => setFolders(folders().filter((p) => p !== path)),
    closeFolders: () => setFoldersOpen(false),
    attachImage: (attached) => setImage(attached),
    dropImage: () => setImage(null),
  };
}
