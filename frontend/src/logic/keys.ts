// Keys that act on a field's text: an Enter or Escape that belongs to an input method (committing or
// cancelling a candidate) is the input method's, never the page's.
export function isComposing(ev: KeyboardEvent): boolean {
  // WebKit reports keys handled by an input method as keyCode 229 and may not set isComposing.
  return ev.isComposing || ev.keyCode === 229
}

export function isSubmitKey(ev: KeyboardEvent): boolean {
  return ev.key === 'Enter' && !isComposing(ev)
}

export function isCancelKey(ev: KeyboardEvent): boolean {
  return ev.key === 'Escape' && !isComposing(ev)
}
