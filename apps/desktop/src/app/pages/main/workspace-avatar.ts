/** The picture shown when a workspace names none, or one the web application does not have. */
const FALLBACK_PICTURE = '1.png';

/** The web application's workspace pictures are numbered 1 to 7. */
const LAST_PICTURE = 7;

/**
 * The workspace picture file to ask for: "1.png" when none is named or its
 * number is beyond the set; names without a leading number pass unchanged.
 */
export function fixBackground(avatarEmoji: string | null | undefined): string {
  if (!avatarEmoji) return FALLBACK_PICTURE;
  const digits = /^\d+/.exec(avatarEmoji.split('.')[0]);
  return digits && Number(digits[0]) > LAST_PICTURE ? FALLBACK_PICTURE : avatarEmoji;
}
