// A scene package dropped on the editor panel or the note pane is imported; other drops are left alone.
import { firstScenePackage, pathsFromUriList } from '../logic/droppedPackage'
import type { ScenePackages } from '../stores/scenePackages'

const TARGETS = '.editor-col, .note-col'

function droppedPaths(data: DataTransfer | null): string[] {
  if (!data) return []
  return pathsFromUriList(data.getData('text/uri-list'))
}

function onTarget(ev: DragEvent): boolean {
  const at = document.elementFromPoint(ev.clientX, ev.clientY) ?? (ev.target as Element | null)
  return !!at?.closest?.(TARGETS)
}

function carriesFiles(ev: DragEvent): boolean {
  const types = ev.dataTransfer?.types ?? []
  return types.includes('Files') || types.includes('text/uri-list')
}

// Registers the window's drop handlers; returns their removal. A file dropped anywhere never makes
// the web view open it in place of the page.
export function startPackageDrop(packages: Pick<ScenePackages, 'importDropped'>): () => void {
  const onDragOver = (ev: DragEvent) => {
    if (carriesFiles(ev)) ev.preventDefault()
  }
  const onDrop = (ev: DragEvent) => {
    if (!carriesFiles(ev)) return
    ev.preventDefault()
    if (!onTarget(ev)) return
    const path = firstScenePackage(droppedPaths(ev.dataTransfer))
    if (path) void packages.importDropped(path)
  }
  window.addEventListener('dragover', onDragOver)
  window.addEventListener('drop', onDrop)
  return () => {
    window.removeEventListener('dragover', onDragOver)
    window.removeEventListener('drop', onDrop)
  }
}
