// The accounts the stand-in starts with. The local user is the one the
// browser sign-in page signs in; the colleague owns a workspace the local
// user is no member of, so requests across workspaces can be tried.

export const LOCAL_USER_ID = 1;

export function seedAccounts() {
  const workspaces = [
    {
      id: 12,
      name: "Local workspace",
      avatar: null,
      avatarEmoji: "3.png",
      avatarBackground: "#e0f2fe",
      Folders: [
        { id: "fld-12-root", parentId: null, locked: true, kind: "Folder", name: "Local workspace", icon: "🏠" },
        { id: "fld-12-unsorted", parentId: "fld-12-root", locked: true, kind: "Folder", name: "Unsorted", icon: "📥" },
        { id: "fld-12-projects", parentId: null, locked: false, kind: "Section", name: "Projects", icon: "" },
        { id: "fld-12-onboarding", parentId: "fld-12-projects", locked: false, kind: "Folder", name: "Onboarding", icon: "🚀" },
        { id: "fld-12-support", parentId: "fld-12-projects", locked: false, kind: "Folder", name: "Support", icon: "🛟" },
        { id: "fld-12-drafts", parentId: null, locked: false, kind: "Folder", name: "Drafts", icon: "📝" },
      ],
    },
    {
      id: 27,
      name: "Team space",
      avatar: null,
      avatarEmoji: "6.png",
      avatarBackground: "#fef9c3",
      Folders: [
        { id: "fld-27-root", parentId: null, locked: true, kind: "Folder", name: "Team space", icon: "🏢" },
        { id: "fld-27-shared", parentId: "fld-27-root", locked: true, kind: "Folder", name: "Shared with the team", icon: "🤝" },
        { id: "fld-27-guides", parentId: null, locked: false, kind: "Section", name: "Guides", icon: "" },
        { id: "fld-27-howto", parentId: "fld-27-guides", locked: false, kind: "Folder", name: "How-to", icon: "📘" },
      ],
    },
    {
      id: 40,
      name: "Colleague's workspace",
      avatar: null,
      avatarEmoji: "8.png",
      avatarBackground: "#fce7f3",
      Folders: [
        { id: "fld-40-root", parentId: null, locked: true, kind: "Folder", name: "Colleague's workspace", icon: "🏠" },
        { id: "fld-40-unsorted", parentId: "fld-40-root", locked: true, kind: "Folder", name: "Unsorted", icon: "📥" },
      ],
    },
  ];
  const users = [
    { id: LOCAL_USER_ID, email: "local.user@quorvel.test", name: "Local User", lastWorkspaceId: 12, workspaceIds: [12, 27] },
    { id: 2, email: "colleague@quorvel.test", name: "A Colleague", lastWorkspaceId: 40, workspaceIds: [40] },
  ];
  return { users, workspaces };
}
