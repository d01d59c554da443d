/**
 * The drawings of the named icons. Outline icons: 2-unit stroke in a 24-unit
 * box; solid icons: filled in a 20-unit box; both in the current text colour.
 */

const outline = (body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
  `stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

const solid = (body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20" fill="currentColor">${body}</svg>`;

const ring = '<circle cx="12" cy="12" r="9"/>';

/** Icons the kit draws itself (notifications and their close button). */
export const KIT_ICONS: Record<string, string> = {
  check_circle_outline: outline(`${ring}<polyline points="8 12.5 11 15.5 16.5 9"/>`),
  information_circle_outline: outline(`${ring}<line x1="12" y1="11" x2="12" y2="16.5"/><line x1="12" y1="7.5" x2="12" y2="7.5"/>`),
  exclamation_circle_outline: outline(`${ring}<line x1="12" y1="7" x2="12" y2="12.5"/><line x1="12" y1="16.5" x2="12" y2="16.5"/>`),
  x_circle_outline: outline(`${ring}<line x1="9" y1="9" x2="15" y2="15"/><line x1="15" y1="9" x2="9" y2="15"/>`),
  x_solid: solid(
    '<path d="M5.3 4.3 10 9l4.7-4.7a.7.7 0 0 1 1 1L11 10l4.7 4.7a.7.7 0 0 1-1 1L10 11l-4.7 4.7a.7.7 0 0 1-1-1L9 10 4.3 5.3a.7.7 0 0 1 1-1z"/>',
  ),
};

/** Icons the pages draw. */
export const PAGE_ICONS: Record<string, string> = {
  lightning_bolt_outline: outline('<polygon points="13 2.5 4.5 13.5 11 13.5 10 21.5 19.5 10 13 10 13 2.5"/>'),
  dots_horizontal_outline: outline(
    '<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>',
  ),
  chevron_down_outline: outline('<polyline points="6 9.5 12 15.5 18 9.5"/>'),
  question_mark_circle_solid: solid(
    '<path fill-rule="evenodd" d="M10 1.5a8.5 8.5 0 1 1 0 17 8.5 8.5 0 0 1 0-17zm0 11.5a1.1 1.1 0 1 0 0 2.2 1.1 1.1 0 0 0 0-2.2zM10 5c-1.8 0-3.1 1.1-3.3 2.7a.9.9 0 0 0 1.8.3c.1-.7.7-1.2 1.5-1.2.9 0 1.5.6 1.5 1.3 0 .6-.3.9-1 1.4-.8.5-1.4 1.1-1.4 2.2v.2a.9.9 0 0 0 1.8 0v-.2c0-.4.2-.6.8-1 .9-.6 1.6-1.3 1.6-2.6C13.3 6.3 11.9 5 10 5z"/>',
  ),
  check_circle_solid: solid(
    '<path fill-rule="evenodd" d="M10 1.5a8.5 8.5 0 1 1 0 17 8.5 8.5 0 0 1 0-17zm3.7 5.6a.9.9 0 0 0-1.3.1l-3.3 4.1-1.6-1.6a.9.9 0 1 0-1.3 1.3l2.3 2.3a.9.9 0 0 0 1.3-.1l4-5a.9.9 0 0 0-.1-1.1z"/>',
  ),
  pause_outline: outline(`${ring}<line x1="10" y1="9" x2="10" y2="15"/><line x1="14" y1="9" x2="14" y2="15"/>`),
  play_outline: outline(`${ring}<polygon points="10 8.5 15.5 12 10 15.5 10 8.5"/>`),
  arrow_narrow_right_solid: solid(
    '<path fill-rule="evenodd" d="M12.3 5.3a.9.9 0 0 1 1.3 0l4 4a.9.9 0 0 1 0 1.3l-4 4a.9.9 0 0 1-1.3-1.3l2.5-2.4H3a.9.9 0 0 1 0-1.8h11.8l-2.5-2.5a.9.9 0 0 1 0-1.3z"/>',
  ),
};
